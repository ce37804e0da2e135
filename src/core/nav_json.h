// The navigation's file text written straight from the records (see nav_model.h for the records).
#pragma once

#include <QByteArray>
#include <QList>

#include <memory>

namespace vexlo {

struct NavItem;

// The text of nav_items_to_json(items) as to_json_text writes it, written without building the tree
// (the navigation is saved on the GUI thread after every edit).
QByteArray nav_items_json_text(const QList<std::shared_ptr<NavItem>> &items);

} // namespace vexlo
