#pragma once

#include <string>

namespace perfetto {

// What a data source announces about itself when it registers: its name.
class DataSourceDescriptor {
 public:
  const std::string& name() const { return name_; }
  void set_name(const std::string& value) { name_ = value; }

 private:
  std::string name_;
};

}  // namespace perfetto
