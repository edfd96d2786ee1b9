#pragma once

// A program as it will run: its bytes copied into a memory file sealed against every change,
// so that what was checked is exactly what starts, whatever happens to the file on the device
// afterwards (a rewrite, a truncation, a script read late by its interpreter).

#include <string>

#include "device/CeTypes.h"
#include "quorvalib/files/UniqueFd.h"

namespace device {

using quorvalib::files::UniqueFd;

// Programs larger than this are not started (the copy is held in memory while they run).
inline constexpr long long kMaxProgramBytes = 256ll << 20;

// Copies the whole file behind `fd` into a new sealed memory file (close-on-exec).
// ERROR_SUCCESS, or the error the start fails with.
DWORD SealProgram(int fd, UniqueFd& sealed);

// The interpreter line of a script ("#!/bin/sh -e"): the interpreter and its one optional
// argument, as the kernel reads them. False for a file that does not start with "#!".
bool ReadInterpreter(int fd, std::string& interpreter, std::string& argument);

}  // namespace device
