#pragma once
// How a fuzz input becomes what a line or socket delivers: a sequence of arrivals, each a
// burst of bytes with a silence after it. On the wire of the input each arrival is a two-byte
// big-endian length and then that many bytes (fewer when the input ends first). An arrival of
// length 0 is a silence long enough for a read to time out with nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

std::vector<std::string> SplitArrivals(const uint8_t* data, size_t size);

// Takes the first byte of the input (0 when there is none): the options byte of a target.
uint8_t TakeByte(const uint8_t*& data, size_t& size);

}  // namespace fuzz
