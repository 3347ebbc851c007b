#include "step_memory.hpp"
#include <QThreadPool>

#include <malloc.h>

#include <vistrel/file_blocks.hpp>
#include <vistrel/imaging/spare_blocks.hpp>

namespace galvon {

void keep_step_memory() {
  vistrel::imaging::back_fresh_blocks_with(vistrel::imaging::FreshPages::Plain);
  vistrel::imaging::keep_spare_blocks(kKeptStepBytes);
  vistrel::take_file_blocks_from({[](std::size_t size, std::size_t& capacity) noexcept {
                                    const vistrel::imaging::SpareBlock block =
                                        vistrel::imaging::take_spare_block(size);
                                    capacity = block.capacity;
                                    return block.data;
                                  },
                                  [](std::uint8_t* block, std::size_t capacity) noexcept {
                                    vistrel::imaging::give_spare_block({block, capacity});
                                  }});
}

void let_go_of_step_memory() {
  QThreadPool::globalInstance()->start([] {
    vistrel::imaging::release_spare_blocks();
    // The heap keeps what its threads freed (the filter's bands on threads of their own) for them to take
    // again; at rest that goes back too.
    ::malloc_trim(0);
  });
}

}  // namespace galvon
