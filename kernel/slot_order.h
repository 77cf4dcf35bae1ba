// Slot numbers of the virtual operations of an interface, as the host counts
// them: in declaration order from 0, a virtual destructor taking one slot.
//
// A host compiled elsewhere calls an interface by slot, so an edit that moves
// an operation (a filler inserted, a destructor added) breaks every caller
// without a compiler noticing. Standard C++ cannot read a slot in a constant
// expression, so kernel/slot_order_check.cpp compares every interface with its
// table when the project is built, and the build fails on a difference; the
// destructor's presence is checked by static_assert there.
//
// This reads the Itanium C++ ABI (GCC and Clang on Linux): a pointer to a
// virtual member function holds 1 + the entry's byte offset in the vtable, and
// a virtual destructor takes two entries (complete and deleting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qmslots {

// The slot of `op` in `Interface`, or -1 when `op` is not virtual or sits
// before the destructor.
template <typename Interface, typename Op>
requires std::is_member_function_pointer_v<Op>
int SlotOf(Op op) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Op) == sizeof(Representation), "not the Itanium C++ ABI");
    Representation rep;
    std::memcpy(&rep, &op, sizeof rep);
    if ((rep.ptr & 1) == 0) {
        return -1;
    }
    int entry = static_cast<int>((rep.ptr - 1) / sizeof(void*));
    if constexpr (std::has_virtual_destructor_v<Interface>) {
        return entry < 2 ? -1 : entry - 1;
    } else {
        return entry;
    }
}

}  // namespace qmslots
