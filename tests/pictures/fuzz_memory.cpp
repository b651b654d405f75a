// The fuzzer's memory ceiling for the process as a whole, for each input: what the program
// holds after its start-up plus the most the input's run held on top of that may not pass
// SPRITES_FUZZ_MEMORY_MB (default SPRITES_MEMORY_CEILING_MB, the program's own bound in
// docs/limits.md, which the build defines: cmake/options.cmake).
//
// Counted on the heap, through AddressSanitizer's allocation hooks: each allocation adds the
// size asked for, each free takes off the size the allocator says the block had. The
// process's resident size would not do: under the sanitizers it holds their shadow and the
// freed blocks in quarantine, several times what the program asks for. SDL's pictures,
// surfaces and run-length encodings are all heap blocks; libFuzzer's own memory (its corpus,
// the input's copy) is left out, as it is held before the input's run begins.
//
// Wrapped around fuzz_picture.cpp's two entry points by the linker (--wrap, fuzz.cmake). An
// input that passes the ceiling stops the run at the allocation that did it, with its stack,
// through abort(): libFuzzer keeps it as a crash.

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __real_LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::int64_t MIB = 1024 * 1024;

std::atomic<std::int64_t> live{0};        // bytes on the heap now (since the hooks)
std::atomic<std::int64_t> input_base{0};  // live when the input's run began
std::atomic<bool> in_input{false};
std::atomic<bool> reported{false};
std::int64_t start_up = 0;  // what the program's start-up left on the heap
std::int64_t ceiling = std::int64_t{SPRITES_MEMORY_CEILING_MB} * MIB;

void report(std::int64_t total)
{
    if (reported.exchange(true)) {
        return;
    }
    char line[256];
    const int n =
        std::snprintf(line, sizeof line,
                      "==fuzz_memory: the program's heap reached %lld MB for this input (start-up %lld MB "
                      "+ %lld MB during it), over the ceiling of %lld MB\n",
                      static_cast<long long>(total / MIB), static_cast<long long>(start_up / MIB),
                      static_cast<long long>((total - start_up) / MIB), static_cast<long long>(ceiling / MIB));
    if (n > 0) {
        (void)write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    }
    __sanitizer_print_stack_trace();
    std::abort();
}

void on_malloc(const volatile void* /*block*/, std::size_t size)
{
    const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    if (!in_input.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t total = start_up + (now - input_base.load());
    if (total > ceiling) {
        report(total);
    }
}

void on_free(const volatile void* block)
{
    const void* p = const_cast<const void*>(block);
    if (p != nullptr && __sanitizer_get_ownership(p) != 0) {
        live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
    }
}

}  // namespace

extern "C" int __wrap_LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (const char* mb = std::getenv("SPRITES_FUZZ_MEMORY_MB"); mb != nullptr && *mb != '\0') {
        ceiling = std::strtoll(mb, nullptr, 10) * MIB;
    }
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    const std::int64_t before = live.load();
    const int status = __real_LLVMFuzzerInitialize(argc, argv);
    start_up = live.load() - before;
    return status;
}

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_base = live.load();
    in_input = true;
    const int status = __real_LLVMFuzzerTestOneInput(data, size);
    in_input = false;
    return status;
}
