"""doscmd end to end where a case needs what only root may do (a device in
the drive tree, a small disk that fills): run as root in a mount namespace
of its own, or as a user's root in a user namespace; a skip where neither
can be made."""

from doscmd_cases import PRIVILEGED
from kvtest import as_root_in_own_namespace, run_table

if __name__ == "__main__":
    as_root_in_own_namespace()
    run_table("doscmd", PRIVILEGED)
