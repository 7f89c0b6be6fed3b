#pragma once

// The service's one status report: running, stop accepted. Under systemd with Type=notify the
// report is "READY=1" on $NOTIFY_SOCKET; without that variable the process start is the report
// and there is nothing to send. False only when a notification socket is named and the send
// fails.
bool reportServiceRunning();
