#pragma once

namespace quor::who {

// Entry point: the nodes in use and the day's last callers.
int main(int argc, char* argv[]);

}  // namespace quor::who
