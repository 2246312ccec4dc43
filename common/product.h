// The product's version, the one place it is kept: the build's project
// version. The programs' own names for it are aliases of this.
#pragma once

inline constexpr char kelvane_version[] = KV_PRODUCT_VERSION;
