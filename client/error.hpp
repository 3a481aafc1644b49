// The client's failure: the message lines a caller prints before it stops.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::client {

class ClientError : public std::runtime_error {
 public:
  explicit ClientError(std::vector<std::string> lines);
  // The message, one entry per printed line.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace corvane::client
