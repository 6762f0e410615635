// A fixed number of slots whose memory is taken a page at a time, when a slot of that page
// is first written: growing never copies what is there, so no single step of a filling
// history has to fault in or move megabytes at once, and memory follows use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace tornavex {

template <class T> class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PagedArray() = default;
    // slots and the page size are powers of two; new pages are aligned to 64 bytes and
    // filled with fill, or left as they come when every slot is written before it is read.
    PagedArray(int slotsLog2, int pageLog2, std::optional<T> fill = T{})
        : pageLog2_(std::min(pageLog2, slotsLog2)), fill_(fill),
          pages_(size_t{1} << (slotsLog2 - pageLog2_)) {}

    uint64_t PageSize() const { return uint64_t{1} << pageLog2_; }

    // The slot, its page made when missing.
    T &At(uint64_t slot) {
        auto &page = pages_[slot >> pageLog2_];
        if (!page)
            page = NewPage();
        return page[slot & (PageSize() - 1)];
    }
    // A slot of a page made before.
    const T &operator[](uint64_t slot) const {
        return pages_[slot >> pageLog2_][slot & (PageSize() - 1)];
    }
    bool Has(uint64_t slot) const { return pages_[slot >> pageLog2_] != nullptr; }

    size_t Bytes() const {
        size_t pages = 0;
        for (const auto &page : pages_)
            pages += page != nullptr;
        return pages * sizeof(T) << pageLog2_;
    }
    void Clear() {
        for (auto &page : pages_)
            page.reset();
    }

private:
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    using Page = std::unique_ptr<T[], Free>;

    Page NewPage() const {
        const size_t bytes = sizeof(T) << pageLog2_;
        // aligned_alloc wants a multiple of the alignment.
        void *memory = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
        if (memory == nullptr)
            throw std::bad_alloc();
        T *page = static_cast<T *>(memory);
        if (fill_)
            std::uninitialized_fill_n(page, PageSize(), *fill_);
        return Page(page);
    }

    int pageLog2_ = 0;
    std::optional<T> fill_;
    std::vector<Page> pages_;
};

} // namespace tornavex
