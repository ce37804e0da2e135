// Demo articles of the game workbench's list tabs and the add-on packages their links point to.
// Every tab has sections with links, code pictures and install steps, and together they use every
// step kind of the install script language.
#pragma once

#include <string>

namespace standin {

// The article body of the i-th (1-based) article of a workbench list category (69, 72, 73).
std::string workbench_article_body(int scode, int i);
// Writes the add-on packages (dlc_pack.zip, mod_pack.zip, save_pack.zip) into the downloads folder
// when they are missing.
void make_workbench_packages(const std::string &downloads_dir);

} // namespace standin
