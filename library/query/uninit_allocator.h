// An allocator whose new elements are left uninitialised, so that a buffer of a
// million rows is not cleared (one thread, every page) just before it is
// overwritten in parallel. For trivial element types only.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestil::query {

template <class T>
struct UninitAllocator : std::allocator<T> {
    static_assert(std::is_trivially_copyable_v<T>);
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) {}
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T>
using UninitVector = std::vector<T, UninitAllocator<T>>;

}  // namespace kestil::query
