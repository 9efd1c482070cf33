// The C++ heap of the vault library wipes what it gives back.
//
// Whatever the library parses, copies or serialises passes through buffers that the C++
// and JSON libraries own: the JSON parser's token buffers, which grow by reallocation
// and free the smaller copy of a long text each time, map and vector nodes, temporary
// strings. They are out of the library's reach, yet hold passwords, setting values and
// entries. So the library replaces the global operator delete: every block is
// overwritten with zeros (its whole size as the C runtime's heap reports it) before it
// goes back to that heap. operator new keeps its standard form (malloc), which is what
// makes _msize the size of the block.
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

void WipeAndFree(void* block) noexcept {
  if (block == nullptr) return;
  SecureZeroMemory(block, _msize(block));
  std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept { WipeAndFree(block); }
void operator delete[](void* block) noexcept { WipeAndFree(block); }
void operator delete(void* block, std::size_t) noexcept { WipeAndFree(block); }
void operator delete[](void* block, std::size_t) noexcept { WipeAndFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { WipeAndFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { WipeAndFree(block); }
