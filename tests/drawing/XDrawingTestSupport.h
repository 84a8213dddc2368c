#pragma once
// Test support of the drawing tests: a private temporary folder made the
// process record's temporary folder, and children under a file-size limit.

#include <cstdint>
#include <functional>
#include <string>

namespace QovDrawingTest {

/// The folder every large block of the test program goes to (created once).
const std::string& TempFolder();

/// Runs body in a child process with RLIMIT_FSIZE at limitBytes and SIGXFSZ
/// ignored; the child's exit status (body's result), or -1.
int RunWithFileSizeLimit(uint64_t limitBytes, const std::function<int()>& body);

/// Names in the folder that start with the prefix.
int CountFiles(const std::string& folder, const std::string& prefix);

}  // namespace QovDrawingTest
