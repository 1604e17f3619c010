#pragma once
// State that a command keeps from one packet to the next within a call, such as an open
// connection to a server: made on first use, ended (destroyed) with the call. Each kind of
// state is its own type, so commands never see each other's.
#include <map>
#include <memory>
#include <typeindex>

namespace protocol {

class CallState {
 public:
  // The call's one T, default-constructed on first use.
  template <typename T>
  T& Get() {
    std::unique_ptr<Slot>& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_unique<Holder<T>>();
    return static_cast<Holder<T>&>(*slot).value;
  }
  // True when the call has made a T.
  template <typename T>
  bool Has() const {
    return slots_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  struct Slot {
    virtual ~Slot() = default;
  };
  template <typename T>
  struct Holder final : Slot {
    T value;
  };
  std::map<std::type_index, std::unique_ptr<Slot>> slots_;
};

}  // namespace protocol
