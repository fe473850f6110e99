// Where tarvo-cli finds the password: never on the command line.
#pragma once

#include <string>

namespace cli {

// From --password-file (its first line), else TARVO_PASSWORD, else a prompt on the
// terminal without echo. False with a message for the user.
bool ObtainPassword(const std::string& password_file, std::string* password, std::string* error);

// Overwrites the text before it is freed.
void WipePassword(std::string* password);

}  // namespace cli
