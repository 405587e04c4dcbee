// Plain records of the service's data, as the store reads them and the rules and routes use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zorva {

struct User
{
    std::string id;
    std::string email;
    std::string display_name;
    bool display_name_auto = false;
    std::string role; // "owner", "admin" or "member"
    int64_t created_at = 0;

    bool is_admin() const { return role == "owner" || role == "admin"; }
};

struct Video
{
    std::string id;
    std::string owner_id;
    std::string owner_name;
    std::string share_slug;
    std::string title;
    std::string description;
    std::string status; // "uploading", "processing", "ready" or "failed"
    std::string visibility;
    std::string capture_mode;
    std::optional<std::string> folder_id;
    int64_t duration_ms = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t size_bytes = 0;
    std::optional<std::string> media_file; // a name made by the service, relative to the media folder
    std::optional<std::string> thumb_file;
    std::optional<std::string> transcript_vtt;
    std::optional<std::string> summary;
    std::optional<std::string> highlights_json;
    std::optional<std::string> password_hash;
    std::optional<int64_t> expires_at;
    std::string email_gate = "none"; // "none", "ask" or "require"
    int64_t view_count = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

struct Comment
{
    std::string id;
    std::optional<std::string> parent_id;
    std::string author_name;
    std::string body;
    int64_t created_at = 0;
};

struct Reaction
{
    std::string id;
    std::string emoji;
    int64_t at_ms = 0;
    int64_t created_at = 0;
};

struct View
{
    std::string viewer_key;  // an anonymous key, "email:<address>" or "user:<id>"
    std::string viewer_name; // what the owner sees: a name, an address or "Anonymous"
    bool identified = false;
    int64_t watched_ms = 0;
    int64_t percent = 0;
    int64_t created_at = 0;
};

struct Task
{
    std::string id;
    std::string body;
    bool done = false;
    std::optional<int64_t> at_ms;
    int64_t created_at = 0;
};

} // namespace zorva
