#pragma once

namespace quor::randscreen {

// Entry point; argv[1] is the menu entry's parameter text.
int main(int argc, char* argv[]);

}  // namespace quor::randscreen
