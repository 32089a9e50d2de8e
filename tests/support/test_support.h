// Shared helpers of the unit tests: fresh temporary directories, the profile directory,
// whole-file reads, captured output and expected profile lines.
#ifndef KOV_TESTS_SUPPORT_TEST_SUPPORT_H_
#define KOV_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

namespace kovtest {

// A fresh, empty directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets or unsets an environment variable for a scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value null: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

void SetEnv(const char* name, const char* value);  // value null: unset

// The whole file as text ("" when it cannot be read), and whether it exists.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Everything written to standard output (or error) between Start and Stop.
void StartCapturingStdout();
std::string StopCapturingStdout();
void StartCapturingStderr();
std::string StopCapturingStderr();

// The expected lines of the profile format, as the format module writes them.
std::string HeaderLines(int count);
std::string TimerLine(const std::string& name, const std::string& type, long calls, long childCalls,
                      double exclusive, double inclusive, const std::string& groupLabel);
std::string EventLine(const std::string& name, long count, double maximum, double minimum,
                      double mean, double sumOfSquares);

// The system's text for an errno value, as perror writes it.
std::string ErrorText(int error);

}  // namespace kovtest

#endif  // KOV_TESTS_SUPPORT_TEST_SUPPORT_H_
