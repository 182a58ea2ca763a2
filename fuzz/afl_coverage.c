/* Edge coverage for AFL++ from GCC's own instrumentation (-fsanitize-coverage=trace-pc): each
 * basic block calls this hook, which records the edge from the previous block in AFL++'s shared
 * map. The map, the fork server and persistent mode come from AFL++'s runtime and driver.
 * Compiled without coverage itself. */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

static __thread uintptr_t previous_block;

void __sanitizer_cov_trace_pc(void)
{
    const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
    const uintptr_t block = (pc ^ (pc >> 12)) & 0xFFFF;
    __afl_area_ptr[block ^ previous_block]++;
    previous_block = block >> 1;
}
