/*
 * Reads the start of a package's bytes as an ELF header and compares it with constants fixed when
 * this program was compiled. The checks go from the single identification bytes, which read the
 * same in every layout, to the wider fields, which make sense only once class and byte order are
 * known to match.
 */
#include "updater/executable_format.h"

#include <elf.h>
#include <fmt/format.h>
#include <link.h>

#include <cstring>

namespace updater {
namespace {

constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kOwnMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kOwnMachine = EM_ARM;
#elif defined(__riscv)
constexpr uint16_t kOwnMachine = EM_RISCV;
#else
#error "no ELF machine number is known for this architecture"
#endif

// Expects values already checked to be one of the two classes and byte orders, since anything else
// would read as 32-bit or little-endian.
std::string layout_text(unsigned char elf_class, unsigned char data) {
  return fmt::format("{}-bit {}-endian", elf_class == ELFCLASS64 ? 64 : 32,
                     data == ELFDATA2MSB ? "big" : "little");
}

}  // namespace

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "AArch64";
    case EM_386:
      return "x86 (32-bit)";
    case EM_ARM:
      return "ARM (32-bit)";
    case EM_RISCV:
      return "RISC-V";
    default:
      return fmt::format("ELF machine {}", machine);
  }
}

support::Status check_native_executable(std::string_view bytes) {
  // The size test comes first so that the comparison and the two index reads below stay inside the
  // bytes; empty input ends here.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
    return support::fail("The update is not a Linux executable");
  const auto elf_class = static_cast<unsigned char>(bytes[EI_CLASS]);
  const auto data = static_cast<unsigned char>(bytes[EI_DATA]);
  if ((elf_class != ELFCLASS32 && elf_class != ELFCLASS64) ||
      (data != ELFDATA2LSB && data != ELFDATA2MSB))
    return support::fail("The update is not a Linux executable");
  if (elf_class != kOwnClass || data != kOwnData)
    return support::fail(fmt::format("The update is a {} program; this Grovekeep runs {} ones",
                                     layout_text(elf_class, data),
                                     layout_text(kOwnClass, kOwnData)));
  // Class and byte order are this build's own, so the header reads as the native one.
  ElfW(Ehdr) header;
  // A 64-bit header takes 64 bytes, so a file of 16 to 63 bytes passes the first size test and is
  // refused here.
  if (bytes.size() < sizeof header) return support::fail("The update is not a Linux executable");
  // Copied rather than cast, because the bytes need not be aligned for the header type.
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_machine != kOwnMachine)
    return support::fail(fmt::format("The update is built for {}, not for {}",
                                     machine_name(header.e_machine), machine_name(kOwnMachine)));
  // Position-independent executables carry ET_DYN, so both types pass; relocatable objects and
  // core dumps do not.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
    return support::fail("The update is an ELF file but not an executable program");
  return {};
}

}  // namespace updater
