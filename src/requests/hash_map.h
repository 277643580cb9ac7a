#pragma once

#if TAVRIN_HAVE_UNORDERED_DENSE
#include <ankerl/unordered_dense.h>
#else
#include <unordered_map>
#endif

namespace tavrin::usb {

// The pending-request table and the handler registry. erase(iterator) returns the iterator
// to visit next in both maps, which the time-out scan relies on.
#if TAVRIN_HAVE_UNORDERED_DENSE
template <typename Key, typename Value>
using HashMap = ankerl::unordered_dense::map<Key, Value>;
#else
template <typename Key, typename Value>
using HashMap = std::unordered_map<Key, Value>;
#endif

}  // namespace tavrin::usb
