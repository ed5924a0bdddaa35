#pragma once

#include <string>

// The temporary files that renders under way are writing, so that SIGINT or SIGTERM can remove them all before
// the program ends, as the signal would have ended it.
namespace TemporaryFiles
{
void removeOnInterrupt(); // installs the handlers; once, before any render starts

// Returns a ticket for forget(), or -1 when too many are registered at once (that file is then not removed).
int remember (const std::string& path);
void forget (int ticket);
} // namespace TemporaryFiles
