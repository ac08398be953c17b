// How the host is known to the service manager.
#pragma once

#define KQHOST_SERVICE_NAME "eKQLocalDevice"
#define KQHOST_SERVICE_DISPLAY "eKQAPI LocalDevice"
#define KQHOST_SERVICE_DESCRIPTION \
    "Runs the eKQAPI LocalDevice communication device (eKQLPDEV.dll) for printers on local ports."
