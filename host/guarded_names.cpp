#include "host/guarded_names.h"

#include <windows.h>

#include <cstring>

namespace {

// Expired names kept inaccessible. Each takes a 64 KiB allocation unit of the address
// space, so a 32-bit process keeps at most 64 MiB of them.
constexpr size_t KeptExpired = 1024;

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

}  // namespace

GuardedNameLender::~GuardedNameLender() {
  if (current_.block != nullptr) VirtualFree(current_.block, 0, MEM_RELEASE);
  for (const Loan& loan : expired_) VirtualFree(loan.block, 0, MEM_RELEASE);
}

const char* GuardedNameLender::Lend(const std::string& name, int32_t index) {
  return Place(name, "\"" + name + "\", lent by ObjectNameAt(" + std::to_string(index) + ")");
}

const char* GuardedNameLender::Place(const std::string& name, const std::string& label) {
  Retire();
  const size_t page = PageSize();
  Loan loan;
  loan.size = (name.size() + 1 + page - 1) / page * page;
  loan.block = static_cast<char*>(
      VirtualAlloc(nullptr, loan.size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (loan.block == nullptr) return nullptr;
  loan.label = label;
  // At the end of its pages, so that a read beyond the terminator faults too.
  char* text = loan.block + loan.size - (name.size() + 1);
  std::memcpy(text, name.c_str(), name.size() + 1);
  // Only read while lent: a write faults.
  DWORD old;
  VirtualProtect(loan.block, loan.size, PAGE_READONLY, &old);
  current_ = loan;
  return text;
}

void GuardedNameLender::Retire() {
  if (current_.block == nullptr) return;
  DWORD old;
  VirtualProtect(current_.block, current_.size, PAGE_NOACCESS, &old);
  expired_.push_back(current_);
  current_ = Loan{};
  if (expired_.size() > KeptExpired) {
    VirtualFree(expired_.front().block, 0, MEM_RELEASE);
    expired_.pop_front();
  }
}

std::string GuardedNameLender::Expired(const void* address) const {
  const auto* at = static_cast<const char*>(address);
  for (auto loan = expired_.rbegin(); loan != expired_.rend(); ++loan)
    if (at >= loan->block && at < loan->block + loan->size) return loan->label;
  return "";
}

std::string GuardedNameLender::Lent(const void* address) const {
  const auto* at = static_cast<const char*>(address);
  if (current_.block != nullptr && at >= current_.block && at < current_.block + current_.size) return current_.label;
  return "";
}
