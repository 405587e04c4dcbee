/*
 * Computes what is shown about a video from its transcript, comments, reactions and views, by
 * fixed text rules and counting. The functions work on the records passed in and keep nothing
 * between calls, so storing a result is up to the caller. Transcript text goes through parse_vtt:
 * titles and summaries join the cues and split them into sentences, while task extraction and
 * search go cue by cue to keep the time or the place. Views are either counted one by one or first
 * merged per viewer. Percentages are clamped to 0 to 100 before use, and empty input gives empty
 * or zero results rather than an error.
 */
#include "rules.h"

#include "util.h"

#include <algorithm>
#include <map>
#include <set>

namespace zorva::rules {

namespace {

// Shared by engagement and watchers, so both agree on who finished: 95 percent counts, 94 does
// not.
constexpr int64_t kCompletePercent = 95;

// Accepts \n, \r\n and a lone \r as line ends and keeps blank lines, which parse_vtt needs to see
// where a cue stops. "a\r\n\r\nb" gives "a", "" and "b"; an empty text gives one empty line.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out.push_back(cur);
            cur.clear();
            // Without this skip a \r\n would yield an extra blank line, and a cue would end before
            // its text.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// Splits text into sentences ending at . ! or ? followed by a blank (or the end).
std::vector<std::string> sentences(std::string_view text)
{
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        cur.push_back(text[i]);
        // The blank after the mark keeps numbers whole: "Version 2.5 works. Try it!" gives
        // "Version 2.5 works." and "Try it!".
        bool end = (text[i] == '.' || text[i] == '!' || text[i] == '?') &&
                   (i + 1 == text.size() || text[i + 1] == ' ');
        if (end) {
            std::string s = trim(cur);
            if (!s.empty()) {
                out.push_back(s);
            }
            cur.clear();
        }
    }
    // A rest without an end mark is a sentence too, so a transcript with no punctuation comes out
    // as one long sentence.
    std::string s = trim(cur);
    if (!s.empty()) {
        out.push_back(s);
    }
    return out;
}

// Joins the cues with blanks, since a sentence often runs over several: "Welcome to" and "the
// demo." become "Welcome to the demo."
std::string transcript_text(const Video &video)
{
    if (!video.transcript_vtt) {
        return {};
    }
    std::string all;
    for (const auto &cue : parse_vtt(*video.transcript_vtt)) {
        if (!all.empty()) {
            all.push_back(' ');
        }
        all += cue.text;
    }
    return all;
}

std::string first_words(std::string_view sentence, size_t max_words)
{
    std::string out;
    size_t words = 0;
    for (const auto &w : split(collapse_spaces(sentence), ' ')) {
        if (words == max_words) {
            break;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += w;
        ++words;
    }
    // Drops marks that look odd at the end of a title; ! and ? stay. A sentence made of nothing
    // but dots becomes empty, which suggest_title checks for.
    while (!out.empty() &&
           (out.back() == '.' || out.back() == ',' || out.back() == ';' || out.back() == ':')) {
        out.pop_back();
    }
    return utf8_truncate(out, 80);
}

std::string excerpt(std::string_view text, size_t at, size_t len)
{
    const size_t context = 60;
    // Takes up to 60 bytes on both sides of the hit. A hit of 5 bytes at 100 in a text of 300
    // gives 40 to 165, with dots on both ends.
    size_t b = at > context ? at - context : 0;
    size_t e = std::min(text.size(), at + len + context);
    // Do not start or end inside a UTF-8 sequence.
    while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) {
        --b;
    }
    while (e < text.size() && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) {
        ++e;
    }
    std::string out = collapse_spaces(text.substr(b, e - b));
    if (b > 0) {
        out = "..." + out;
    }
    if (e < text.size()) {
        out += "...";
    }
    return out;
}

// Totals of one viewer over several views; max_percent is the best single view, not a sum.
struct ViewerStats
{
    std::string name;
    bool identified = false;
    int64_t views = 0;
    int64_t max_percent = 0;
    int64_t last = 0;
};

std::vector<ViewerStats> per_viewer(const std::vector<View> &views)
{
    std::map<std::string, ViewerStats> by_key;
    for (const auto &v : views) {
        // Grouped by key and not by name, as two viewers may share a name. The name shown is that
        // of the last view in the list with this key, and one identified view is enough to mark
        // the viewer as identified.
        auto &s = by_key[v.viewer_key];
        s.name = v.viewer_name;
        s.identified = s.identified || v.identified;
        s.views += 1;
        s.max_percent = std::max(s.max_percent, std::clamp<int64_t>(v.percent, 0, 100));
        s.last = std::max(s.last, v.created_at);
    }
    std::vector<ViewerStats> out;
    for (auto &[k, s] : by_key) {
        out.push_back(s);
    }
    // Latest viewer first; equal times fall back to the name to keep the order steady.
    std::sort(out.begin(), out.end(), [](const ViewerStats &a, const ViewerStats &b) {
        return a.last != b.last ? a.last > b.last : a.name < b.name;
    });
    return out;
}

} // namespace

bool looks_like_vtt(std::string_view text)
{
    // A UTF-8 byte order mark may stand before the header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    if (text.substr(0, 6) != "WEBVTT") {
        return false;
    }
    // The header word must end here, so "WEBVTTX" is refused.
    return text.size() == 6 || text[6] == ' ' || text[6] == '\t' || text[6] == '\n' || text[6] == '\r';
}

// Reads mm:ss.ttt or hh:mm:ss.ttt into milliseconds: "01:02.500" gives 62500. Anything else gives
// nullopt.
std::optional<int64_t> parse_vtt_time(std::string_view t)
{
    std::string s = trim(t);
    auto parts = split(s, ':');
    if (parts.size() < 2 || parts.size() > 3) {
        return std::nullopt;
    }
    auto number = [](const std::string &p, int64_t &out) {
        if (p.empty()) {
            return false;
        }
        out = 0;
        for (char c : p) {
            if (c < '0' || c > '9') {
                return false;
            }
            out = out * 10 + (c - '0');
            // Stops long digit strings early, so neither this number nor the sum below can
            // overflow.
            if (out > 1000000) {
                return false;
            }
        }
        return true;
    };
    int64_t h = 0, m = 0, sec = 0, ms = 0;
    const std::string &last = parts.back();
    size_t dot = last.find('.');
    // Exactly three digits must follow the dot; "2.5" is refused rather than read as 5 ms.
    if (dot == std::string::npos || last.size() - dot - 1 != 3 || !number(last.substr(0, dot), sec) ||
        !number(last.substr(dot + 1), ms)) {
        return std::nullopt;
    }
    if (!number(parts[parts.size() - 2], m) || m > 59 || sec > 59) {
        return std::nullopt;
    }
    if (parts.size() == 3 && !number(parts[0], h)) {
        return std::nullopt;
    }
    return ((h * 60 + m) * 60 + sec) * 1000 + ms;
}

std::vector<Cue> parse_vtt(std::string_view text)
{
    std::vector<Cue> out;
    auto lines = lines_of(text);
    size_t i = 0;
    while (i < lines.size()) {
        // The header, notes and cue names have no arrow and are passed over.
        const std::string &line = lines[i++];
        size_t arrow = line.find("-->");
        if (arrow == std::string::npos) {
            continue;
        }
        auto start = parse_vtt_time(line.substr(0, arrow));
        std::string rest = trim(line.substr(arrow + 3));
        // Cue settings may follow the end time after a blank, as in "00:05.000 align:start", and
        // are cut off.
        auto end = parse_vtt_time(rest.substr(0, rest.find_first_of(" \t")));
        std::string joined;
        while (i < lines.size()) {
            std::string t = trim(lines[i]);
            // A new timing line ends the text as a blank line does. i is not advanced, so the
            // outer loop reads that line next.
            if (t.empty() || t.find("-->") != std::string::npos) {
                break;
            }
            if (!joined.empty()) {
                joined.push_back(' ');
            }
            joined += t;
            ++i;
        }
        // A cue needs a readable start and some text; a bad end time is replaced by the start.
        if (start && !joined.empty()) {
            out.push_back(Cue{*start, end.value_or(*start), joined});
        }
    }
    return out;
}

std::optional<std::string> suggest_title(const Video &video)
{
    for (const std::string &source : {transcript_text(video), video.description}) {
        // The transcript comes first; the description is used when the transcript yields no title.
        auto s = sentences(source);
        if (!s.empty()) {
            std::string title = first_words(s.front(), 8);
            if (!title.empty()) {
                return title;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> extractive_summary(const Video &video)
{
    auto s = sentences(transcript_text(video));
    if (s.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const auto &sentence : s) {
        // The first sentence is taken whatever its length; others are added while the text stays
        // near 400 bytes. The cut to 480 below therefore matters for a long first sentence alone.
        if (!out.empty() && out.size() + sentence.size() > 400) {
            break;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += sentence;
    }
    return utf8_truncate(out, 480);
}

Json reaction_highlights(const std::vector<Reaction> &reactions, int64_t duration_ms)
{
    // A window is a twentieth of the video but at least 5 seconds: 600000 ms gives 30000, 60000 ms
    // gives 5000. The minimum also rules out a division by zero.
    const int64_t window = std::max<int64_t>(5000, duration_ms / 20);
    std::map<int64_t, std::vector<const Reaction *>> by_window;
    for (const auto &r : reactions) {
        by_window[std::max<int64_t>(0, r.at_ms) / window].push_back(&r);
    }
    std::vector<std::pair<int64_t, std::vector<const Reaction *>>> busy;
    for (auto &[w, rs] : by_window) {
        // One reaction alone is no highlight.
        if (rs.size() >= 2) {
            busy.emplace_back(w, rs);
        }
    }
    // The map delivers the windows in order of time and the sort is stable, so among equally busy
    // windows the earlier ones get into the five. The second sort puts the chosen ones back in
    // order of time.
    std::stable_sort(busy.begin(), busy.end(),
                     [](const auto &a, const auto &b) { return a.second.size() > b.second.size(); });
    if (busy.size() > 5) {
        busy.resize(5);
    }
    std::sort(busy.begin(), busy.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    Json out = Json::array();
    for (const auto &[w, rs] : busy) {
        // A vector rather than a map keeps the emoji in the order in which they first appear in
        // the label.
        std::vector<std::pair<std::string, int>> counts;
        for (const Reaction *r : rs) {
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&](const auto &c) { return c.first == r->emoji; });
            if (it == counts.end()) {
                counts.emplace_back(r->emoji, 1);
            } else {
                ++it->second;
            }
        }
        std::string label = std::to_string(rs.size()) + " reactions:";
        bool first = true;
        for (const auto &[emoji, n] : counts) {
            label += (first ? " " : ", ") + emoji + " " + std::to_string(n);
            first = false;
        }
        // The highlight starts at the earliest reaction, not at the edge of the window.
        int64_t at = rs.front()->at_ms;
        for (const Reaction *r : rs) {
            at = std::min(at, r->at_ms);
        }
        Json h = Json::object();
        h.set("at_ms", std::max<int64_t>(0, at))
            .set("label", label)
            .set("count", static_cast<int64_t>(rs.size()));
        out.push(std::move(h));
    }
    return out;
}

std::vector<TaskCandidate> extract_tasks(const Video &video, const std::vector<Comment> &comments,
                                         const std::vector<Task> &existing)
{
    static const char *const markers[] = {"action item", "action",    "todo",     "to do",
                                          "follow up",   "follow-up", "next step"};
    // Known bodies in lower case with single blanks. Found tasks are added as well, so a line
    // repeated in transcript and comments gives one task.
    std::set<std::string> seen;
    for (const auto &t : existing) {
        seen.insert(ascii_lower(collapse_spaces(t.body)));
    }
    std::vector<TaskCandidate> out;
    auto consider = [&](std::string_view text, std::optional<int64_t> at) {
        std::string t = trim(text);
        for (const char *marker : markers) {
            std::string_view m(marker);
            if (!starts_with_ci(t, m)) {
                continue;
            }
            size_t pos = m.size();
            if (pos < t.size() && (t[pos] == 's' || t[pos] == 'S')) {
                ++pos; // "Action items:", "Next steps:"
            }
            while (pos < t.size() && t[pos] == ' ') {
                ++pos;
            }
            if (pos >= t.size() || (t[pos] != ':' && t[pos] != '-')) {
                continue;
            }
            std::string body = collapse_spaces(std::string_view(t).substr(pos + 1));
            if (body.empty()) {
                return;
            }
            // Shortened before the comparison, so a long line matches its own stored, shortened
            // task on the next run.
            body = utf8_truncate(body, 300);
            if (seen.insert(ascii_lower(body)).second) {
                out.push_back(TaskCandidate{body, at});
            }
            return;
        }
    };
    if (video.transcript_vtt) {
        for (const auto &cue : parse_vtt(*video.transcript_vtt)) {
            consider(cue.text, cue.start_ms);
        }
    }
    for (const auto &c : comments) {
        for (const auto &line : lines_of(c.body)) {
            consider(line, std::nullopt);
        }
    }
    return out;
}

std::string sentiment(const std::vector<std::string> &texts)
{
    static const std::set<std::string> positive = {
        "great",   "love",  "loved",   "thanks",  "thank", "nice",      "awesome", "good", "excellent",
        "helpful", "clear", "amazing", "perfect", "cool",  "brilliant", "like",    "agree"};
    static const std::set<std::string> negative = {
        "bad",     "broken", "wrong",  "bug",  "issue", "confusing", "hate",     "unclear",
        "problem", "fails",  "failed", "slow", "worse", "disagree",  "terrible", "awful"};
    int pos = 0;
    int neg = 0;
    for (const auto &text : texts) {
        std::string word;
        // Counts whole words, so "unclear" is not also taken for "clear". It must run once more
        // after the loop for a word at the very end.
        auto flush = [&] {
            if (positive.count(word)) {
                ++pos;
            } else if (negative.count(word)) {
                ++neg;
            }
            word.clear();
        };
        for (char c : ascii_lower(text)) {
            if ((c >= 'a' && c <= 'z') || c == '\'') {
                word.push_back(c);
            } else {
                flush();
            }
        }
        flush();
    }
    if (pos == 0 && neg == 0) {
        return "neutral";
    }
    // Mixed when the smaller count is at least half the larger: 2 and 3 are mixed, 1 and 3 are
    // not. Equal counts end here, so the last line has no tie to settle.
    if (pos > 0 && neg > 0 && std::min(pos, neg) * 2 >= std::max(pos, neg)) {
        return "mixed";
    }
    return pos > neg ? "positive" : "negative";
}

Json discussion(const std::vector<Comment> &comments)
{
    Json out = Json::object();
    if (comments.empty()) {
        out.set("has_discussion", false)
            .set("summary", "")
            .set("key_points", Json::array())
            .set("sentiment", "");
        out.set("comment_count", 0);
        return out;
    }
    std::set<std::string> people;
    std::map<std::string, int> replies;
    std::vector<std::string> texts;
    int reply_count = 0;
    for (const auto &c : comments) {
        people.insert(c.author_name);
        texts.push_back(c.body);
        if (c.parent_id && !c.parent_id->empty()) {
            ++reply_count;
            ++replies[*c.parent_id];
        }
    }
    std::vector<const Comment *> top;
    for (const auto &c : comments) {
        if (!c.parent_id || c.parent_id->empty()) {
            top.push_back(&c);
        }
    }
    // Most answered first, otherwise in the order given. Replies are not key points themselves;
    // they just raise the comment they belong to.
    std::stable_sort(top.begin(), top.end(),
                     [&](const Comment *a, const Comment *b) { return replies[a->id] > replies[b->id]; });
    Json points = Json::array();
    for (size_t i = 0; i < top.size() && i < 5; ++i) {
        std::string body = collapse_spaces(top[i]->body);
        if (!body.empty()) {
            points.push(top[i]->author_name + ": " + utf8_truncate(body, 160));
        }
    }
    auto plural = [](size_t n, const char *word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    std::string summary = plural(comments.size(), "comment") + " from " + plural(people.size(), "person") +
                          ", " + plural(static_cast<size_t>(reply_count), "reply") + ".";
    // "persons" and "replys" read badly; fix the two irregular plurals.
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"persons", "people"}, {"replys", "replies"}}) {
        size_t p = summary.find(from);
        if (p != std::string::npos) {
            summary.replace(p, from.size(), to);
        }
    }
    std::string mood = sentiment(texts);
    out.set("has_discussion", true).set("summary", summary).set("key_points", std::move(points));
    out.set("sentiment", mood).set("comment_count", static_cast<int64_t>(comments.size()));
    return out;
}

Json reaction_timeline(const std::vector<Reaction> &reactions, int64_t duration_ms)
{
    constexpr int64_t kBuckets = 20;
    int64_t span = duration_ms;
    for (const auto &r : reactions) {
        // With no known duration the scale reaches to just past the last reaction.
        if (duration_ms <= 0) {
            span = std::max(span, r.at_ms + 1);
        }
    }
    span = std::max<int64_t>(span, kBuckets);
    // Rounded up so that 20 buckets cover the whole span: 10010 ms gives a width of 501, and the
    // last bucket ends at 10020. The minimum span above keeps the width from being 0.
    const int64_t width = (span + kBuckets - 1) / kBuckets;
    std::vector<int64_t> counts(kBuckets, 0);
    Json totals = Json::object();
    for (const auto &r : reactions) {
        // Reactions after the end of the video fall into the last bucket, so the bucket counts add
        // up to the total.
        int64_t b = std::clamp<int64_t>(std::max<int64_t>(0, r.at_ms) / width, 0, kBuckets - 1);
        ++counts[static_cast<size_t>(b)];
        auto n = totals.get_int(r.emoji).value_or(0);
        totals.set(r.emoji, n + 1);
    }
    Json buckets = Json::array();
    for (int64_t i = 0; i < kBuckets; ++i) {
        Json b = Json::object();
        b.set("start_ms", i * width)
            .set("end_ms", (i + 1) * width)
            .set("count", counts[static_cast<size_t>(i)]);
        buckets.push(std::move(b));
    }
    Json out = Json::object();
    out.set("duration_ms", duration_ms).set("bucket_ms", width).set("buckets", std::move(buckets));
    out.set("total", static_cast<int64_t>(reactions.size())).set("totals", std::move(totals));
    return out;
}

Json engagement(const std::vector<View> &views, int64_t duration_ms)
{
    std::set<std::string> unique;
    int64_t watch_sum = 0;
    int64_t completed = 0;
    std::vector<int64_t> deciles(10, 0);
    for (const auto &v : views) {
        unique.insert(v.viewer_key);
        int64_t watched = std::max<int64_t>(0, v.watched_ms);
        // Repeated watching counts up to one full length per view, if the length is known.
        if (duration_ms > 0) {
            watched = std::min(watched, duration_ms);
        }
        watch_sum += watched;
        int64_t percent = std::clamp<int64_t>(v.percent, 0, 100);
        if (percent >= kCompletePercent) {
            ++completed;
        }
        // 100 / 10 would be an eleventh group, so 100 percent goes into the last one with 90 to
        // 99.
        ++deciles[static_cast<size_t>(std::min<int64_t>(9, percent / 10))];
    }
    const auto n = static_cast<int64_t>(views.size());
    Json hist = Json::array();
    for (int64_t d : deciles) {
        hist.push(d);
    }
    Json out = Json::object();
    out.set("views", n).set("unique_viewers", static_cast<int64_t>(unique.size()));
    out.set("avg_watch_ms", n > 0 ? watch_sum / n : int64_t{0});
    out.set("completion_rate", n > 0 ? static_cast<double>(completed) / static_cast<double>(n) : 0.0);
    out.set("decile_histogram", std::move(hist)).set("duration_ms", duration_ms);
    return out;
}

Json retention(const std::vector<View> &views, int64_t duration_ms)
{
    Json points = Json::array();
    const auto n = static_cast<double>(views.size());
    // Gives 21 points from 0 to 100 percent. A view counts at each point up to its own percentage,
    // so the curve cannot rise; at 35 percent of 60000 ms, at_ms is 21000.
    for (int step = 0; step <= 20; ++step) {
        int64_t percent = step * 5;
        int64_t reached = 0;
        for (const auto &v : views) {
            if (std::clamp<int64_t>(v.percent, 0, 100) >= percent) {
                ++reached;
            }
        }
        Json p = Json::object();
        p.set("percent", percent).set("at_ms", duration_ms * percent / 100);
        p.set("reached_frac", n > 0 ? static_cast<double>(reached) / n : 0.0);
        points.push(std::move(p));
    }
    Json out = Json::object();
    out.set("duration_ms", duration_ms).set("views", static_cast<int64_t>(views.size()));
    out.set("points", std::move(points));
    return out;
}

Json viewers(const std::vector<View> &views)
{
    Json out = Json::array();
    for (const auto &s : per_viewer(views)) {
        Json v = Json::object();
        v.set("viewer", s.name)
            .set("views", s.views)
            .set("max_percent", s.max_percent)
            .set("last_at", iso_utc(s.last));
        v.set("identified", s.identified);
        out.push(std::move(v));
    }
    return out;
}

Json watchers(const std::vector<View> &views)
{
    Json out = Json::array();
    for (const auto &s : per_viewer(views)) {
        if (!s.identified) {
            continue;
        }
        Json v = Json::object();
        v.set("viewer", s.name).set("views", s.views).set("max_percent", s.max_percent);
        v.set("completed", s.max_percent >= kCompletePercent).set("last_seen", iso_utc(s.last));
        out.push(std::move(v));
    }
    return out;
}

std::optional<SearchHit> search_video(const Video &video, std::string_view query)
{
    std::string q = ascii_lower(collapse_spaces(query));
    if (q.empty()) {
        return std::nullopt;
    }
    // Gives the place of the hit in the lower-cased text. excerpt uses it on the original, which
    // relies on ascii_lower keeping the length in bytes.
    auto find_in = [&](std::string_view text) { return ascii_lower(text).find(q); };
    // Title, description and transcript are tried in this order and the first hit ends the search.
    // A title hit shows the description, as the title itself tells the reader nothing new.
    if (find_in(video.title) != std::string::npos) {
        return SearchHit{"title",
                         utf8_truncate(video.description.empty() ? video.title : video.description, 140)};
    }
    size_t at = find_in(video.description);
    if (at != std::string::npos) {
        return SearchHit{"description", excerpt(video.description, at, q.size())};
    }
    if (video.transcript_vtt) {
        // Searched cue by cue, so a phrase that runs over two cues is not found.
        for (const auto &cue : parse_vtt(*video.transcript_vtt)) {
            at = find_in(cue.text);
            if (at != std::string::npos) {
                return SearchHit{"transcript", excerpt(cue.text, at, q.size())};
            }
        }
    }
    return std::nullopt;
}

} // namespace zorva::rules
