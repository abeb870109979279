// The synchronisation devices and threads of master and slave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Base device numbers of sync/time, sync/ktrace and config.
constexpr int kDeviceSyncTime = 3;
constexpr int kDeviceSyncKtrace = 4;
constexpr int kDeviceConfig = 5;
constexpr size_t kSyncTextMax = 4096;
// The longest configuration stream and so the longest write of one.
constexpr size_t kConfigWriteMax = 1024 * 1024 + 4;

// One write to a sync device (all its bytes) through the open numbered
// open_serial; 0 or an errno for the writer.
int toolhub_sync_write(int device, uint64_t open_serial, const char* data, size_t n);
// The slave's master search, or the master's watch of its external
// configuration; once at start-up.
void toolhub_sync_start();
// A parsed configuration named a slave: the sender streams it.
void toolhub_sync_post_sender();
// The remembered slave names, forgotten as they are taken.
std::vector<std::string> toolhub_take_slave_names();
// A configuration file's text (media paths below the node's root).
bool toolhub_read_config_text(const char* path, std::string& text);
