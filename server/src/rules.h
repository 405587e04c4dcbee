// The service's small deterministic rules: what it answers where a model would otherwise be asked
// (titles, summaries, highlights, action items, discussion summaries) and the figures it computes from
// what it stores (reaction timeline, engagement, retention, viewers, search hits). Pure functions.
#pragma once

#include "json.h"
#include "model.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::rules {

struct Cue
{
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string text;
};

// True when the text starts with the WebVTT signature (an optional byte-order mark allowed).
bool looks_like_vtt(std::string_view text);
std::vector<Cue> parse_vtt(std::string_view text);
// "HH:MM:SS.mmm" or "MM:SS.mmm"; nullopt for anything else.
std::optional<int64_t> parse_vtt_time(std::string_view text);

// The transcript's (or else the description's) first sentence, at most 8 words; nullopt without either.
std::optional<std::string> suggest_title(const Video &video);
// The transcript's first sentences, up to about 400 characters; nullopt without a transcript.
std::optional<std::string> extractive_summary(const Video &video);
// Moments where reactions cluster: windows of max(5 s, duration / 20) with at least two reactions, the five
// busiest, in time order. Items: "at_ms", "label", "count".
Json reaction_highlights(const std::vector<Reaction> &reactions, int64_t duration_ms);

struct TaskCandidate
{
    std::string body;
    std::optional<int64_t> at_ms;
};
// Lines of the transcript and comments that say "TODO:", "Action item:", "Action:", "Follow up:" or
// "Next step:" (any case), minus those already in existing.
std::vector<TaskCandidate> extract_tasks(const Video &video, const std::vector<Comment> &comments,
                                         const std::vector<Task> &existing);

// Counts, the most answered comments quoted as key points, and a word-list sentiment.
Json discussion(const std::vector<Comment> &comments);
// "positive", "negative", "mixed" or "neutral" from counts of listed words.
std::string sentiment(const std::vector<std::string> &texts);

// Twenty equal buckets across the duration; "buckets", "total", "totals".
Json reaction_timeline(const std::vector<Reaction> &reactions, int64_t duration_ms);
Json engagement(const std::vector<View> &views, int64_t duration_ms);
Json retention(const std::vector<View> &views, int64_t duration_ms);
Json viewers(const std::vector<View> &views);
Json watchers(const std::vector<View> &views);

struct SearchHit
{
    std::string match; // "title", "description" or "transcript"
    std::string snippet;
};
// Case-insensitive search of the whole query text in the title, then description, then transcript.
std::optional<SearchHit> search_video(const Video &video, std::string_view query);

} // namespace zorva::rules
