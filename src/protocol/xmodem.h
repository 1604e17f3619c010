#pragma once
// XMODEM transfers with the terminal: CRC-16 or checksum blocks of 1024 or 128 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {
class CommPort;
}

namespace protocol {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
void BuildCrcTable();
uint16_t Crc16(const uint8_t* data, size_t count);

// Sends the file at path to the terminal; big allows 1024-byte blocks. 0 when the whole
// file went and the EOT was acknowledged, else a negative code.
int XmSend(serial::CommPort& port, const std::string& path, int big);
// The same when the terminal's start byte has already been read (it came right behind the
// ACK that accepted the transfer).
int XmSend(serial::CommPort& port, const std::string& path, int big, int start_byte);
// Receives a file from the terminal into path; size is the announced size (0 unknown).
int XmRecv(serial::CommPort& port, const std::string& path, int big, long size);

}  // namespace protocol
