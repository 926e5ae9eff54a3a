// The keyset after another program's writes: forgetting what was read, numbering the position
// anew, and keeping a position to come back to.
#include "engine/core/Keyset.h"

namespace firma::engine::detail {

void Keyset::forgetReads() {
    clearAhead();
    dropSamples();
    m_count = -1;
}

std::vector<SqlText> Keyset::rowsBefore(const std::vector<SqlVal>& prefix, bool orEqual) const {
    // In the order (NULL first): a row comes before the prefix when its first j key columns
    // equal the prefix's and the next one is lower, for some j; each j is one condition, and
    // for a column that may be NULL, being NULL where the prefix is not is another.
    auto equalTo = [&](std::size_t j) { return keyPrefixEquals(prefix, j); };
    std::vector<SqlText> out;
    const std::size_t m = prefix.size();
    if (orEqual) {
        SqlText all = equalTo(m);
        out.push_back(all.empty() ? SqlText("TRUE") : all);
    }
    for (std::size_t j = 0; j < m; ++j) {
        if (prefix[j].kind == SqlVal::Null) {
            continue;  // nothing sorts below NULL
        }
        SqlText lower(keyColumn(j));
        lower.add(" < ").param(prefix[j]);
        out.push_back(bothOf(equalTo(j), lower));
        if (j < keyCount() && !m_meta.checks[m_orderCols[j]].required) {
            out.push_back(bothOf(equalTo(j), SqlText(keyColumn(j) + " IS NULL")));
        }
    }
    return out;
}

Status Keyset::renumber() {
    switch (m_pos) {
    case Pos::Bof:
        m_seq = 0;
        return Status::ok();
    case Pos::Eof: {
        std::int64_t n = -1;
        Status s = count(&n);  // numbers Eof as the count
        return s;
    }
    case Pos::Row:
    case Pos::Crack: break;
    }
    std::vector<SqlVal> prefix = m_key;
    bool orEqual = false;
    if (m_pos == Pos::Row) {
        if (m_orderUnique && !prefix.empty()) {
            prefix.pop_back();  // the key columns alone name the row
        }
    } else {
        orEqual = m_after;
    }
    const std::vector<SqlText> parts = rowsBefore(prefix, orEqual);
    std::int64_t before = 0;
    if (!parts.empty()) {
        SqlText sql("SELECT ");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            sql.add(i ? " + " : "").add("(SELECT count(*)" + m_from + " WHERE ");
            sql.add(withRange(parts[i])).add(")");
        }
        Status s = m_source.fetchCount(sql.render(m_dialect), &before);
        if (!s) {
            return s;
        }
    }
    m_seq = m_pos == Pos::Row ? before + 1 : before;
    return Status::ok();
}

Keyset::Place Keyset::place() const {
    Place p;
    p.pos = m_pos;
    p.key = m_key;
    p.after = m_after;
    if (m_pos == Pos::Row) {
        p.row = m_row;
    }
    p.seq = m_seq;
    return p;
}

void Keyset::returnTo(const Place& p, std::int64_t seq) {
    clearAhead();
    m_pos = p.pos;
    m_key = p.key;
    m_after = p.after;
    m_row = p.row;
    m_seq = seq > 0 ? seq : p.seq;
}

}  // namespace firma::engine::detail
