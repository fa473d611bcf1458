// The hand-over loads the inner program the way the kernel's exec would,
// but from the pages of the program's own file: the inner program's
// segments and its interpreter are mapped into this process, the stack
// gets the same arguments, environment and auxiliary vector with the inner
// program's entries, and control jumps to the interpreter. Nothing is
// copied, so a hand-over costs a few mappings, not a copy of the image.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/rseq.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/inner_program.h"
#include "platform/process.h"

#ifndef __x86_64__
#error "the front's hand-over knows how to enter a program on x86-64 only"
#endif

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

using Word = std::uintptr_t;
using FileHeader = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
using AuxEntry = ElfW(auxv_t);

std::error_code last_error() { return {errno, std::system_category()}; }
std::error_code not_executable() { return std::make_error_code(std::errc::executable_format_error); }

// Asked on the hand-over only: the proxy's start does no more than it must.
Word page_size() {
  static const Word size = static_cast<Word>(::sysconf(_SC_PAGESIZE));
  return size;
}
Word page_down(Word at) { return at & ~(page_size() - 1); }
Word page_up(Word at) { return page_down(at + page_size() - 1); }

// The offset in this program's file of `bytes`, mapped from it; none when
// no loaded segment of the file holds them all.
std::optional<off_t> file_offset_of(std::span<const unsigned char> bytes) {
  struct Query {
    Word address;
    std::size_t size;
    std::optional<off_t> offset;
  } query{reinterpret_cast<Word>(bytes.data()), bytes.size(), std::nullopt};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& q = *static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ProgramHeader& segment = info->dlpi_phdr[i];
          const Word start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && q.address >= start && q.address - start <= segment.p_filesz &&
              q.size <= segment.p_filesz - (q.address - start)) {
            q.offset = static_cast<off_t>(segment.p_offset + (q.address - start));
            return 1;
          }
        }
        return 1;  // the program itself comes first, and /proc/self/exe is its file
      },
      &query);
  return query.offset;
}

bool read_at(int fd, void* into, std::size_t size, off_t at) {
  auto* next = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, next, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOEXEC;
      return false;
    }
    next += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// A position-independent executable or shared object, mapped.
struct Mapped {
  Word bias;  // where its address zero lies
  Word entry;
  Word program_headers;
  Word program_header_count;
  std::string interpreter;  // empty when it names none
};

using Mapping = std::expected<Mapped, HandOverFailure>;

int protection_of(const ProgramHeader& segment) {
  return ((segment.p_flags & PF_R) != 0 ? PROT_READ : 0) | ((segment.p_flags & PF_W) != 0 ? PROT_WRITE : 0) |
         ((segment.p_flags & PF_X) != 0 ? PROT_EXEC : 0);
}

// Maps one loadable segment at `bias`, its memory past the file's bytes
// zeroed.
bool map_segment(int fd, off_t image_at, Word bias, const ProgramHeader& segment) {
  const int prot = protection_of(segment);
  const Word start = bias + segment.p_vaddr;
  const Word file_end = start + segment.p_filesz;
  const Word end = start + segment.p_memsz;
  Word anonymous_from = page_down(start);
  if (segment.p_filesz > 0) {
    const Word skip = start - page_down(start);
    void* at = ::mmap(reinterpret_cast<void*>(page_down(start)), skip + segment.p_filesz, prot, MAP_PRIVATE | MAP_FIXED,
                      fd, static_cast<off_t>(image_at + segment.p_offset - skip));
    if (at == MAP_FAILED) return false;
    anonymous_from = page_up(file_end);
    // Past the file's bytes the last page is zeroes, to its end, as the
    // kernel leaves it: the interpreter's first allocations use that rest.
    if (end > file_end && anonymous_from > file_end) {
      if ((prot & PROT_WRITE) == 0) {
        errno = ENOEXEC;
        return false;
      }
      std::memset(reinterpret_cast<void*>(file_end), 0, anonymous_from - file_end);
    }
  }
  if (page_up(end) > anonymous_from && ::mmap(reinterpret_cast<void*>(anonymous_from), page_up(end) - anonymous_from,
                                              prot, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) == MAP_FAILED)
    return false;
  return true;
}

// Maps the image at `image_at` in `fd`, `size` bytes long, where the system
// chooses.
Mapping map_image(int fd, off_t image_at, std::size_t size, const char* step) {
  const auto fail = [step](std::error_code error) { return std::unexpected(HandOverFailure{step, error}); };
  FileHeader header;
  if (!read_at(fd, &header, sizeof header, image_at)) return fail(last_error());
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_type != ET_DYN || header.e_machine != EM_X86_64 || header.e_phentsize != sizeof(ProgramHeader) ||
      header.e_phnum == 0 || header.e_phnum > 64 || header.e_phoff > size ||
      header.e_phnum * sizeof(ProgramHeader) > size - header.e_phoff)
    return fail(not_executable());
  std::vector<ProgramHeader> segments(header.e_phnum);
  if (!read_at(fd, segments.data(), segments.size() * sizeof(ProgramHeader),
               static_cast<off_t>(image_at + header.e_phoff)))
    return fail(last_error());

  Word low = UINTPTR_MAX, high = 0;
  std::optional<Word> headers_at;
  std::string interpreter;
  for (const auto& segment : segments) {
    const bool in_file = segment.p_offset <= size && segment.p_filesz <= size - segment.p_offset;
    if (segment.p_type == PT_INTERP) {
      if (!in_file || segment.p_filesz < 2) return fail(not_executable());
      interpreter.resize(segment.p_filesz);
      if (!read_at(fd, interpreter.data(), interpreter.size(), static_cast<off_t>(image_at + segment.p_offset)))
        return fail(last_error());
      if (interpreter.back() != '\0' || interpreter.find('\0') != interpreter.size() - 1) return fail(not_executable());
      interpreter.pop_back();
    }
    if (segment.p_type != PT_LOAD) continue;
    if (!in_file || segment.p_filesz > segment.p_memsz || segment.p_memsz > UINTPTR_MAX / 2 ||
        segment.p_vaddr > UINTPTR_MAX / 2 || (segment.p_vaddr - segment.p_offset) % page_size() != 0)
      return fail(not_executable());
    low = std::min<Word>(low, page_down(segment.p_vaddr));
    high = std::max<Word>(high, page_up(segment.p_vaddr + segment.p_memsz));
    // The program headers lie in the segment that maps the file's start.
    if (segment.p_offset <= header.e_phoff && header.e_phoff - segment.p_offset < segment.p_filesz)
      headers_at = segment.p_vaddr + (header.e_phoff - segment.p_offset);
  }
  if (high <= low || !headers_at || header.e_entry < low || header.e_entry >= high) return fail(not_executable());

  void* reserved = ::mmap(nullptr, high - low, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return fail(last_error());
  const Word bias = reinterpret_cast<Word>(reserved) - low;
  for (const auto& segment : segments) {
    if (segment.p_type != PT_LOAD || map_segment(fd, image_at, bias, segment)) continue;
    const std::error_code error = last_error();
    ::munmap(reserved, high - low);
    return fail(error);
  }
  return Mapped{bias, bias + header.e_entry, bias + *headers_at, header.e_phnum, std::move(interpreter)};
}

// The kernel's auxiliary vector, which it placed after main's environment;
// it ends with AT_NULL.
const AuxEntry* kernel_auxv() {
  char** at = process_arg_block() + process_args().size() + 1;
  while (*at != nullptr) ++at;
  return reinterpret_cast<const AuxEntry*>(at + 1);
}

// What an exec would undo: handlers (ignored signals stay ignored), the
// alternate signal stack, this thread's restartable sequence, and the
// descriptors that close on exec.
std::optional<HandOverFailure> reset_as_exec_would() {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)
      continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  stack_t no_stack{};
  no_stack.ss_flags = SS_DISABLE;
  ::sigaltstack(&no_stack, nullptr);
  if (__rseq_size > 0)
    ::syscall(SYS_rseq, static_cast<char*>(__builtin_thread_pointer()) + __rseq_offset, sizeof(struct rseq),
              RSEQ_FLAG_UNREGISTER, RSEQ_SIG);

  DIR* open_files = ::opendir("/proc/self/fd");
  if (open_files == nullptr) return HandOverFailure{"open /proc/self/fd", last_error()};
  std::vector<int> closing;
  while (const dirent* entry = ::readdir(open_files)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(open_files)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) != 0) closing.push_back(fd);
  }
  ::closedir(open_files);
  for (const int fd : closing) ::close(fd);
  return std::nullopt;
}

// Starts the interpreter at `entry` with `stack` (argc first) as the
// initial stack, as the kernel would. The words are copied to this
// function's own frame, which the new program then owns.
[[noreturn]] void enter(Word entry, const std::vector<Word>& stack) {
  const std::size_t bytes = stack.size() * sizeof(Word);
  // Room for the words at 16-byte alignment, as the kernel leaves it.
  auto* block =
      reinterpret_cast<Word*>((reinterpret_cast<Word>(__builtin_alloca(bytes + 16)) + 15) & ~static_cast<Word>(15));
  std::memcpy(block, stack.data(), bytes);
  __asm__ volatile(
      "mov %0, %%rsp\n"
      "xor %%edx, %%edx\n"  // no function for the program to run at its exit
      "xor %%ebp, %%ebp\n"
      "jmp *%1\n"
      :
      : "r"(block), "r"(entry)
      : "memory");
  __builtin_unreachable();
}

}  // namespace

HandOverFailure exec_inner_program(std::span<const unsigned char> image) {
  if (process_arg_block() == nullptr) return {"find the auxiliary vector", not_executable()};
  const auto offset = file_offset_of(image);
  if (!offset || *offset % static_cast<off_t>(page_size()) != 0) return {"locate the inner program", not_executable()};
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return {"open /proc/self/exe", last_error()};
  const Mapping program = map_image(self, *offset, image.size(), "map the inner program");
  ::close(self);
  if (!program) return program.error();
  if (program->interpreter.empty()) return {"map the inner program", not_executable()};

  const int interpreter_fd = ::open(program->interpreter.c_str(), O_RDONLY | O_CLOEXEC);
  if (interpreter_fd < 0) return {"open the program interpreter", last_error()};
  struct stat interpreter_file {};
  const Mapping interpreter = ::fstat(interpreter_fd, &interpreter_file) == 0
                                  ? map_image(interpreter_fd, 0, static_cast<std::size_t>(interpreter_file.st_size),
                                              "map the program interpreter")
                                  : std::unexpected(HandOverFailure{"open the program interpreter", last_error()});
  ::close(interpreter_fd);
  if (!interpreter) return interpreter.error();

  // argc, the arguments, the environment, then the kernel's auxiliary
  // vector with the inner program in place of the front.
  const auto args = process_args();
  std::vector<Word> stack;
  stack.push_back(args.size());
  for (char* arg : args) stack.push_back(reinterpret_cast<Word>(arg));
  stack.push_back(0);
  for (char** var = environ; var != nullptr && *var != nullptr; ++var) stack.push_back(reinterpret_cast<Word>(*var));
  stack.push_back(0);
  for (const AuxEntry* entry = kernel_auxv(); entry->a_type != AT_NULL; ++entry) {
    Word value = entry->a_un.a_val;
    switch (entry->a_type) {
      case AT_PHDR: value = program->program_headers; break;
      case AT_PHNUM: value = program->program_header_count; break;
      case AT_ENTRY: value = program->entry; break;
      case AT_BASE: value = interpreter->bias; break;
      case AT_EXECFD: continue;
      default: break;
    }
    stack.push_back(entry->a_type);
    stack.push_back(value);
  }
  stack.push_back(AT_NULL);
  stack.push_back(0);

  if (const auto failure = reset_as_exec_would()) return *failure;
  enter(interpreter->entry, stack);
}

std::expected<fs::path, std::error_code> current_exe() {
  // /proc/self/exe resolves to the file itself, deleted or not; after a
  // hand-over it is still the front's file, the file the user ran.
  const fs::path self = "/proc/self/exe";
  if (::access(self.c_str(), F_OK) != 0) return std::unexpected(last_error());
  return self;
}

}  // namespace platform
