/*
 * Looks up the process's effective user id in the account database, giving an empty name when the
 * lookup fails or finds no entry.
 */
#include "gateway/ThreadUserName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "frame/TextConversion.h"

std::wstring threadUserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return L"";
  std::wstring name = toWide(found->pw_name);
  if (name.size() > 256) name.resize(256);
  return name;
}
