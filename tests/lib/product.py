"""The product's version as the build gives it (KV_PRODUCT_VERSION, set by
CMake for every table), for the cases that check a text carrying it."""

import os
import sys

VERSION = os.environ.get("KV_PRODUCT_VERSION", "")
if not VERSION:
    sys.exit("KV_PRODUCT_VERSION is not set: run the tables through ctest")
