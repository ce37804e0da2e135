// Tab and item rules of the content page and the finishing step of the item dialog.
#include "content_page_logic.h"

#include "core/ids.h"
#include "core/paths.h"
#include "core/pinyin.h"
#include "icon_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace vexlo {

// The list is rewritten in place, while the tabs themselves stay the same shared objects and only
// their order field changes. Running it again on an already normalised list changes nothing.
void normalise_tab_order(QList<TabPtr> &tabs)
{
    // Null entries must go first, because the comparison and the renumbering below dereference
    // each pointer.
    tabs.removeAll(TabPtr());
    // For tabs A, B and C with orders 5, 2 and 2 the result is B 0, C 1, A 2: the stable sort
    // leaves B before C.
    std::stable_sort(tabs.begin(), tabs.end(),
                     [](const TabPtr &a, const TabPtr &b) { return a->order < b->order; });
    // Stored data may carry equal or sparse orders; positions as orders keep every later swap exact.
    for (int i = 0; i < tabs.size(); ++i)
        tabs[i]->order = i;
}

bool can_add_tab(const QList<TabPtr> &tabs)
{
    return tabs.size() < MAX_TABS;
}

TabPtr add_tab(QList<TabPtr> &tabs, const QString &name, const QString &memo)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !can_add_tab(tabs))
        return nullptr;
    // The orders have to run from 0 without gaps before the append, so that the list size is the
    // next free order: with three tabs they are 0, 1, 2 and the new one gets 3.
    normalise_tab_order(tabs);
    auto tab = std::make_shared<Tab>();
    tab->id = new_id(QStringLiteral("l3-"));
    tab->name = trimmed;
    tab->memo = memo.trimmed();
    tab->order = tabs.size();
    tabs.append(tab);
    return tab;
}

bool rename_tab(Tab &tab, const QString &name)
{
    const QString trimmed = name.trimmed();
    // The comparison uses the trimmed text, so typing the current name with spaces around it
    // counts as no change.
    if (trimmed.isEmpty() || trimmed == tab.name)
        return false;
    tab.name = trimmed;
    return true;
}

void set_tab_memo(Tab &tab, const QString &memo)
{
    tab.memo = memo.trimmed();
}

bool remove_tab(QList<TabPtr> &tabs, const QString &tab_id)
{
    // This runs before the search, so the list may be sorted and renumbered even when the id turns
    // out to be unknown.
    normalise_tab_order(tabs);
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs[i]->id == tab_id) {
            tabs.removeAt(i);
            // Closes the gap in the orders: taking the middle tab out of 0, 1, 2 leaves 0 and 2,
            // which become 0 and 1.
            normalise_tab_order(tabs);
            return true;
        }
    }
    return false;
}

bool restore_tab(QList<TabPtr> &tabs, const TabPtr &tab, int index)
{
    if (!tab || find_tab(tabs, tab->id))
        return false;
    normalise_tab_order(tabs);
    tabs.insert(std::clamp(index, 0, int(tabs.size())), tab);
    // Numbers by position instead of calling normalise_tab_order again, because the restored tab
    // still carries its old order. Put back at index 0 with old order 2, before tabs 0 and 1, it
    // would be sorted to the end.
    for (int i = 0; i < tabs.size(); ++i)
        tabs[i]->order = i;
    return true;
}

bool move_tab(QList<TabPtr> &tabs, const QString &tab_id, int step)
{
    normalise_tab_order(tabs);
    int i = -1;
    for (int k = 0; k < tabs.size(); ++k)
        if (tabs[k]->id == tab_id)
            i = k;
    // An unknown id leaves i at -1, and a step of +1 then gives j = 0, a valid position. That is
    // why the check below tests i on its own and not just the range of j.
    const int j = i + step;
    if (i < 0 || (step != -1 && step != 1) || j < 0 || j >= tabs.size())
        return false;
    tabs.swapItemsAt(i, j);
    // The list was normalised above, so only the two swapped tabs have an order that no longer
    // equals their position.
    tabs[i]->order = i;
    tabs[j]->order = j;
    return true;
}

TabPtr find_tab(const QList<TabPtr> &tabs, const QString &tab_id)
{
    for (const TabPtr &t : tabs)
        if (t && t->id == tab_id)
            return t;
    return nullptr;
}

QString tab_caption(const QString &name)
{
    // A name of exactly 8 characters is shown whole; one of 9 becomes its first 8 plus the
    // ellipsis.
    return name.size() > 8 ? name.left(8) + QStringLiteral("…") : name;
}

QString tab_tooltip(const Tab &tab)
{
    if (tab.memo.isEmpty())
        return tab.name;
    return tab.name + QStringLiteral("\n备注: ") + tab.memo;
}

int item_index(const Tab &tab, const QString &item_id)
{
    // Null entries are skipped but still counted, so the result can be used directly as an index
    // into tab.tools.
    for (int i = 0; i < tab.tools.size(); ++i)
        if (tab.tools[i] && tab.tools[i]->id == item_id)
            return i;
    return -1;
}

bool move_item(Tab &tab, const QString &item_id, int step)
{
    const int i = item_index(tab, item_id);
    const int j = i + step;
    if (i < 0 || (step != -1 && step != 1) || j < 0 || j >= tab.tools.size())
        return false;
    tab.tools.swapItemsAt(i, j);
    return true;
}

bool remove_item(Tab &tab, const QString &item_id)
{
    const int i = item_index(tab, item_id);
    if (i < 0)
        return false;
    tab.tools.removeAt(i);
    return true;
}

bool restore_item(Tab &tab, const ItemPtr &item, int index)
{
    if (!item || item_index(tab, item->id) >= 0)
        return false;
    // Clamping turns an index past the end into an append: index 9 in a list of three inserts at
    // 3, and a negative index inserts at the front.
    tab.tools.insert(std::clamp(index, 0, int(tab.tools.size())), item);
    return true;
}

QString deleted_tab_text(const Tab &tab)
{
    // Counts real entries only, so a tab holding nothing but null entries gets the message without
    // a number.
    const int count =
        int(std::count_if(tab.tools.begin(), tab.tools.end(), [](const ItemPtr &i) { return bool(i); }));
    if (count == 0)
        return QStringLiteral("已删除标签「%1」").arg(tab.name);
    return QStringLiteral("已删除标签「%1」及其 %2 个项目").arg(tab.name).arg(count);
}

QString deleted_item_text(const Item &item)
{
    return QStringLiteral("已删除项目「%1」").arg(item.name);
}

bool move_item_to_tab(Tab &from, Tab &to, const QString &item_id)
{
    // With one and the same tab, the take and append below would move the item to the end of its
    // own list.
    if (&from == &to)
        return false;
    const int i = item_index(from, item_id);
    if (i < 0)
        return false;
    to.tools.append(from.tools.takeAt(i));
    return true;
}

ItemPtr find_item(const QList<TabPtr> &tabs, const QString &item_id, TabPtr *owner)
{
    for (const TabPtr &t : tabs) {
        if (!t)
            continue;
        const int i = item_index(*t, item_id);
        if (i >= 0) {
            // The owner is written only on a hit; after a null return it still holds whatever the
            // caller put there.
            if (owner)
                *owner = t;
            return t->tools[i];
        }
    }
    return nullptr;
}

bool name_taken(const Tab &tab, const QString &name, const QString &except_id)
{
    const QString trimmed = name.trimmed();
    // Names are compared exactly, so two that differ only in case may stand side by side. Skipping
    // except_id lets an edited item keep its own name.
    for (const ItemPtr &it : tab.tools)
        if (it && it->id != except_id && it->name == trimmed)
            return true;
    return false;
}

bool item_matches_filter(const Item &item, const QString &text)
{
    return text.isEmpty() || TextMatcher(text).matches(item.name);
}

QString free_file_name(const QString &folder, const QString &base, const QString &ext)
{
    QString target = folder + QLatin1Char('/') + base + ext;
    // The name is only looked up, not reserved: two calls with no file written in between return
    // the same path.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(n) + ext;
    return target;
}

QString copy_into_folder(const QString &src, const QString &folder, QString *error)
{
    const QFileInfo source(src);
    // Tested before the folder is made, so a missing source, or one that is a directory, does not
    // leave an empty folder behind.
    if (!source.isFile()) {
        if (error)
            *error = QStringLiteral("文件不存在: ") + src;
        return QString();
    }
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("无法创建文件夹: ") + folder;
        return QString();
    }
    const QString same_name = folder + QLatin1Char('/') + source.fileName();
    const QFileInfo there(same_name);
    // The canonical paths catch a source that already lies in this folder, so it is returned as it
    // is and not copied onto itself.
    if (there.isFile() &&
        (there.canonicalFilePath() == source.canonicalFilePath() || there.size() == source.size()))
        return same_name;
    // Two different files of one name on one day must not end up as one.
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    // Only the last suffix is split off, so a second a.tar.gz becomes a.tar_2.gz. Testing exists()
    // and not isFile() also makes the copy avoid a directory of that name.
    const QString target =
        there.exists() ? free_file_name(folder, source.completeBaseName(), suffix) : same_name;
    if (!copy_file_replacing(src, target, error))
        return QString();
    return target;
}

namespace {

QString user_folder(const QString &base, const QString &date_tag)
{
    return get_app_dir() + QLatin1Char('/') + base + QLatin1Char('/') + date_tag;
}

// Gallery entries copied into the box; the original text when nothing usable remains or a copy fails.
QString copy_gallery(const QString &image_paths, const QString &folder)
{
    QStringList kept;
    for (const QString &raw : image_paths.split(QLatin1Char(';'))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const QFileInfo info(resolve_box_path(entry));
        if (info.isDir()) {
            // Kept as typed, not in its resolved form.
            kept << entry;
        } else if (info.isFile()) {
            const QString copy = copy_into_folder(info.filePath(), folder);
            // One failed copy gives up the whole new list, so the result never mixes copied and
            // original files; copies made earlier in the loop stay on disk.
            if (copy.isEmpty())
                return image_paths;
            kept << copy;
        }
    }
    return kept.isEmpty() ? image_paths : kept.join(QLatin1Char(';'));
}

// Typed text saved as a file so that the item keeps a path; empty when writing fails.
QString write_text_file(const QString &text, const QString &name, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString target =
        free_file_name(folder, safe_filename(name, QStringLiteral("text")), QStringLiteral(".txt"));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves no
    // half-written text. commit() also reports an earlier write error, which is why the result of
    // write() is not looked at.
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(text.toUtf8());
    return f.commit() ? target : QString();
}

} // namespace

FinishedItem finish_item(const ItemDraft &d, const QString &date_tag)
{
    FinishedItem out;
    // A reference into the result, so an early return still carries the fields filled in so far.
    Item &it = out.item;
    // An edited item keeps its id, which assign_item later copies into the live record along with
    // the other fields.
    it.id = d.id.isEmpty() ? new_id(QStringLiteral("it-")) : d.id;
    it.content_type = d.content_type.isEmpty() ? QStringLiteral("tool") : d.content_type;
    it.name = d.name.trimmed();
    it.memo = d.memo.trimmed();
    it.icon_text = d.icon_text;
    it.icon_path = d.cover;
    it.path = d.path.trimmed();
    it.url = d.url.trimmed();
    it.icon_url = d.icon_url;
    it.image_paths = d.image_paths;

    const bool media = it.content_type == QLatin1String("video") || it.content_type == QLatin1String("music");
    if (media && d.copy_files && !it.path.isEmpty()) {
        const QString base = it.content_type == QLatin1String("video") ? QStringLiteral("用户视频")
                                                                       : QStringLiteral("用户音乐");
        QString error;
        const QString copy = copy_into_folder(resolve_box_path(it.path), user_folder(base, date_tag), &error);
        if (copy.isEmpty()) {
            // This is the only way to end with ok false. The path is still the typed one here,
            // because it is replaced only after a successful copy.
            out.error = error.isEmpty() ? QStringLiteral("复制文件失败") : error;
            return out;
        }
        it.path = copy;
    }

    if (it.content_type == QLatin1String("gallery") && d.copy_files && !it.image_paths.trimmed().isEmpty())
        it.image_paths = copy_gallery(it.image_paths, user_folder(QStringLiteral("用户图片"), date_tag));

    if (it.content_type == QLatin1String("text")) {
        it.content = d.text;
        // The loaded file takes precedence over the text field; if it has disappeared since, the
        // text set above remains the content.
        if (!d.text_source.isEmpty() && QFileInfo(d.text_source).isFile())
            it.content = d.text_source;
        // Covers both cases at once: a loaded file passes as an existing path, and so does typed
        // text that names an existing file. Other non-empty text goes to a new file, and empty
        // text creates none.
        if (!it.content.isEmpty() && !QFileInfo(resolve_box_path(it.content)).isFile()) {
            const QString file =
                write_text_file(it.content, it.name, user_folder(QStringLiteral("用户文本"), date_tag));
            if (!file.isEmpty())
                it.content = file;
        }
    }
    out.ok = true;
    return out;
}

// Writes into the existing object instead of replacing it, so whoever shares the pointer sees the
// new values and the item keeps its place in the tab.
void assign_item(Item &target, const Item &from)
{
    target.id = from.id;
    target.content_type = from.content_type;
    target.name = from.name;
    target.memo = from.memo;
    target.icon_text = from.icon_text;
    target.icon_path = from.icon_path;
    target.path = from.path;
    target.url = from.url;
    target.icon_url = from.icon_url;
    target.content = from.content;
    target.image_paths = from.image_paths;
    target.extra = QJsonObject();
}

} // namespace vexlo
