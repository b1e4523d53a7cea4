#pragma once

#include "support/uFakeWebServer.h"

#include <string>
#include <utility>
#include <vector>

// What the update tests and the local service serve: files as downloads and zip archives.

// A route answering `body` as a download with the given status.
TFakeWebServer::TRoute DownloadRoute(std::string body, int status = 200);

// A zip archive in memory holding the files (name, contents) in order.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files);
