#pragma once
// `TrayItems`: the tray menu's "update" item, none until setup stores it; never emptied after.

#include <memory>
#include <mutex>

namespace shell {

class TrayMenuItem;  // the tray layer's item handle

struct TrayItems {
  std::mutex mutex;
  std::shared_ptr<TrayMenuItem> update_item;
};

}  // namespace shell
