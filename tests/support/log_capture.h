// LogCapture: reads back what the process-wide logger wrote for one namespace.
//
// The plug-in's log for a namespace other than the standard ones lies at
// <root>\Quillon\RB\<namespace>\Log\TARN\VarnApiPlugin.log; a capture knows that file,
// can open the log there itself (Open), and returns the lines written so far without
// their time stamp and ids, header and footer lines left out: "*E: Func: message".
// It starts from no file (one left by an earlier run is removed); at destruction it
// closes the log and removes the file and the namespace's folders.
// The root is the one the logging configuration finds for this process; tests that
// move it do so through a logging key of their own (registry_fixtures.h), never the
// shared one.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class LogCapture {
 public:
  explicit LogCapture(std::wstring namespaceName);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Opens the process log for the namespace as the plug-in does, at `threshold`.
  void Open(int threshold = 4);
  // Message lines written so far, oldest first ("<marker>: <function>: <message>").
  std::vector<std::string> Lines() const;
  // Lines() that contain `fragment`.
  std::vector<std::string> LinesWith(const std::string& fragment) const;

 private:
  std::wstring namespace_;
  std::wstring folder_;
  std::wstring file_;
};

}  // namespace TestSupport
