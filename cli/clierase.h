#pragma once
// The erase command's scope options: erase --main, --info, --segment ADDR,
// --range FIRST-LAST.

#include <functional>
#include <string>

#include "bslplan.h"

// One of the erase command's scope options. Value(V) takes the option's
// value, Flag(B) sets a flag that takes none (each false after setting the
// parser's error). 1: taken; 0: not one of these; -1: a wrong use (Error
// set: a second scope, a bad address). ForErase: the command is 'erase'
// (for any other these do not apply).
int ParseEraseScopeOption(bool ForErase, const std::string &Name, const std::function<bool(std::string &)> &Value,
                          const std::function<bool(bool &)> &Flag, TBslEraseRequest &Out, std::string &Error);
