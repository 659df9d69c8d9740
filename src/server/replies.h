// The answers every route builds: the JSON envelope (one object, keys sorted, compact UTF-8),
// its failure form, plain text and empty answers, and the cross-origin headers they all carry.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_message.h"

// `object`'s keys come out in ascending byte order (std::map); non-ASCII is written as is.
HttpResponse json_reply(unsigned status, const nlohmann::json& object);

// The JSON failure envelope: {"error": ..., "success": false}.
HttpResponse failure(unsigned status, std::string error);

// A fault that ended the work abnormally: logged at ERROR as `record` + `description`, answered
// as a 500 with "内部错误: " + `description`.
HttpResponse fault_reply(std::string_view record, const std::string& description);

// A plain-text answer, for errors the layers give before any route runs.
HttpResponse text_reply(unsigned status, std::string body);

// No body; `allow` fills the Allow header of a 405.
HttpResponse empty_reply(unsigned status, std::string_view allow = {});

// The headers that let a page on any origin read an answer; every answer carries them, also
// those the transport gives on its own.
const HeaderList& cors_headers();
