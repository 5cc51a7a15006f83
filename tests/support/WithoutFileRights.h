#pragma once
// File modes that bind for one test even when the suite runs as root: while
// this object lives, the calling thread lacks the capabilities that let root
// read, write and search whatever the modes say (a shop's user never has
// them). Like a user of the embedded database engine, the process belongs to
// the engine's group meanwhile, which owns its lock files.
// Without root it changes nothing. Capabilities and groups are restored at
// the end.
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace px::test {

class WithoutFileRights {
 public:
  WithoutFileRights() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    if (const group* engine = getgrnam("firebird")) {
      groups_.resize(static_cast<size_t>(getgroups(0, nullptr)));
      if (getgroups(static_cast<int>(groups_.size()), groups_.data()) >= 0) {
        std::vector<gid_t> joined = groups_;
        joined.push_back(engine->gr_gid);
        joinedGroup_ = setgroups(joined.size(), joined.data()) == 0;
      }
    }
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutFileRights() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
    if (joinedGroup_) setgroups(groups_.size(), groups_.data());
  }
  WithoutFileRights(const WithoutFileRights&) = delete;
  WithoutFileRights& operator=(const WithoutFileRights&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
  std::vector<gid_t> groups_;
  bool joinedGroup_ = false;
};

}  // namespace px::test
