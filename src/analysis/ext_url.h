// A URL that the analysis of a page hands on to be followed.
#pragma once

#include <memory>
#include <string>

class TExtUrl {
 public:
  TExtUrl(const std::string& url, bool isScript) : isScript(isScript), url(url) {}
  std::string GetUrl() const { return url; }
  bool IsScript() const { return isScript; }

 private:
  bool isScript;
  std::string url;
};

using TExtUrlPtr = std::shared_ptr<TExtUrl>;
