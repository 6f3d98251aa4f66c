#pragma once
// The install library's own resources: its string table and the dialog templates of the password
// dialog (1000), the account dialog (1001) and the challenge dialog (1002), built into the library
// as an in-memory resource table. Immutable; thread-safe.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/resource_module.h"

namespace install {

// The library's file name; its caption form (without extension) titles the account messages.
inline constexpr const char* kLibraryFileName = "quorin7inst.dll";
inline constexpr const char* kLibraryCaption = "quorin7inst";

enum StringId : std::uint32_t {
  kPhoneNumberString = 1,
  kAccountEndpointString = 2,
  kSelectHandlingString = 4,
  kCallToCancelString = 5,
  kOkString = 6,
  kCancelFailedString = 7,
  kConfirmationString = 8,
  kCancelledString = 9,
  kPasswordIncorrectString = 13,
  kAccountInfoString = 14,
  kCancelAccountString = 15,
  kKeepAccountString = 16,
  kAuthorizationTitleString = 24,
  kPasswordInfoString = 25,
  kPasswordPromptString = 26,
  kForgotPasswordString = 27,
  kUninstallCaptionString = 29,
  kCancelString = 31,
  // The alternative authorization by challenge code.
  kChallengeEndpointString = 100,
  kChallengeInfoString = 101,
  kChallengeLabelString = 102,
  kResponseLabelString = 103,
  kResponseWrongString = 104,
  kResponseUncheckedString = 105,
  kNoAccountString = 106,
};

enum TemplateId : std::uint32_t {
  kPasswordTemplate = 1000,
  kAccountTemplate = 1001,
  kChallengeTemplate = 1002,
};

// Control ids of the templates.
enum ControlId : int {
  kPasswordInfoId = 1009,
  kPasswordEditId = 1006,
  kPasswordTitleId = 1020,
  kPasswordPromptId = 1021,
  kForgotPasswordId = 1024,
  kAccountMessageId = 1016,
  kAccountTextId = 1017,
  kChallengeInfoId = 1030,
  kChallengeLabelId = 1031,
  kChallengeTextId = 1032,
  kResponseLabelId = 1033,
  kResponseEditId = 1034,
};

// The module over the library's tables.
std::shared_ptr<const framework::ResourceModule> InstallModule();

// String `id` of the table; empty when there is none.
std::string LoadInstallString(std::uint32_t id);

}  // namespace install
