// Lends the names ObjectNameAt hands out in memory of their own: read-only pages while the
// name is lent, inaccessible from the next host call on. A plug-in that writes into a name, or
// reads or passes one after it expired, faults at once, at the very access, instead of
// changing the host's text or reading stale text that happens to be there. The same serves
// any text a host hands over for a time only (the text of ReplaceStr, valid during the call).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "host/chart_host.h"

class GuardedNameLender : public NameLender {
 public:
  // `noun` and `expiry` for a report: "name", "at the next host call".
  explicit GuardedNameLender(const char* noun = "name", const char* expiry = "at the next host call")
      : noun(noun), expiry(expiry) {}
  ~GuardedNameLender() override;
  const char* Lend(const std::string& name, int32_t index) override;
  // Lends `text` under a label of the caller's, e.g. `"abc", handed to ReplaceStr`.
  const char* Place(const std::string& text, const std::string& label);
  void Retire() override;
  // When `address` lies in a name that has expired: which name and which call lent it, e.g.
  // `"Trend 1", lent by ObjectNameAt(3)`; otherwise empty.
  std::string Expired(const void* address) const;
  // The same for the name lent now.
  std::string Lent(const void* address) const;
  const char* const noun;
  const char* const expiry;

 private:
  struct Loan {
    char* block = nullptr;
    size_t size = 0;  // bytes reserved, whole pages
    std::string label;
  };
  Loan current_;
  // Expired names stay reserved and inaccessible for a while, so that a late read faults
  // rather than finding the page handed out again.
  std::deque<Loan> expired_;
};
