// Packaged resources (default configuration, style sheets, icons, pages) are compiled into the
// executable; a static library's resources must be registered once before first use.
#pragma once

namespace vexlo {

void init_resources();

} // namespace vexlo
