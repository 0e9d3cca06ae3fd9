// Lends the names ObjectNameAt hands out in memory of their own, pages that become
// inaccessible at the next host call: a plug-in that reads or passes a name after it expired
// faults at once, at the very read, instead of reading stale text that happens to be there.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "host/chart_host.h"

class GuardedNameLender : public NameLender {
 public:
  ~GuardedNameLender() override;
  const char* Lend(const std::string& name, int32_t index) override;
  void Retire() override;
  // When `address` lies in a name that has expired: which name and which call lent it, e.g.
  // `"Trend 1", lent by ObjectNameAt(3)`; otherwise empty.
  std::string Expired(const void* address) const;

 private:
  struct Loan {
    char* block = nullptr;
    size_t size = 0;  // bytes reserved, whole pages
    std::string name;
    int32_t index = 0;
  };
  Loan current_;
  // Expired names stay reserved and inaccessible for a while, so that a late read faults
  // rather than finding the page handed out again.
  std::deque<Loan> expired_;
};
