// Runs a program to its end for a test, never waiting for ever.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::testing {

// Runs a program (no shell, found on PATH), its standard output into `output`
// and its standard error into `errors` when given, and waits at most
// `timeout`. The exit code; none when it could not start, ran out of time (it
// is killed) or died of a signal.
std::optional<int> run_program(const std::vector<std::string>& argv, std::chrono::seconds timeout,
                               const std::optional<std::filesystem::path>& output = {},
                               const std::optional<std::filesystem::path>& errors = {});

}  // namespace kelvara::testing
