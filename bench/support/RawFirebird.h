#pragma once
// The floor a page is measured against: the engine's own OO API on an attachment held for the whole benchmark,
// each statement prepared once and held, text parameters, every row fetched into the engine's message buffer, in the
// transactions a call runs (read committed; read-only unless it writes). As a call that only reads, the bare work
// reads in one read-only transaction held open between runs: Begin and Commit start and end it only the first
// time and at the end.
//
//   benchutil::TRawFirebird raw(file);
//   raw.Begin();
//   std::size_t rows = raw.Run("select * from LOCALE where LINKEDTO = ?", {"EN"});
//   raw.Commit();
#include <firebird/Interface.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace benchutil {

class TRawFirebird {
public:
    explicit TRawFirebird(const std::string& file)
        : m_master(Firebird::fb_get_master_interface()), m_status(m_master->getStatus())
    {
        Firebird::IXpbBuilder* dpb =
            m_master->getUtilInterface()->getXpbBuilder(&m_status, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&m_status, isc_dpb_user_name, platform::ReadSetting("DatabaseUser", "SYSDBA").c_str());
        dpb->insertString(&m_status, isc_dpb_password, platform::ReadSetting("DatabasePassword", "plovertin").c_str());
        dpb->insertString(&m_status, isc_dpb_lc_ctype, "UTF8");
        const std::string server = platform::ReadSetting("DatabaseServer", "");
        const std::string target = server.empty() ? file : server + ":" + file;
        m_attachment = m_master->getDispatcher()->attachDatabase(
            &m_status, target.c_str(), dpb->getBufferLength(&m_status), dpb->getBuffer(&m_status));
        dpb->dispose();
    }
    ~TRawFirebird()
    {
        try {
            if (m_transaction && m_transaction != m_reader) m_transaction->rollback(&m_status);
            if (m_reader) m_reader->commit(&m_status);
            for (auto& [text, statement] : m_statements) statement.statement->free(&m_status);
            m_attachment->detach(&m_status);
        } catch (...) {}
        m_status.dispose();
    }
    TRawFirebird(const TRawFirebird&) = delete;
    TRawFirebird& operator=(const TRawFirebird&) = delete;

    // A read-only read-committed transaction, as a call that only reads runs; BeginWrite for one that writes.
    void Begin()
    {
        if (!m_reader) {
            Start(true);
            m_reader = m_transaction;
        }
        m_transaction = m_reader;
    }
    void BeginWrite() { Start(false); }
    void Commit()
    {
        if (m_transaction != m_reader) m_transaction->commit(&m_status);
        m_transaction = nullptr;
    }

    // Runs a statement with text parameters; a select's rows are all fetched, and with readBlobs the text of each
    // blob of each row is read. Answers the rows fetched.
    std::size_t Run(const std::string& sql, const std::vector<std::string>& params = {}, bool readBlobs = false)
    {
        THeld& held = Held(sql);
        // Input: every parameter as VARCHAR text, as a page's bound values arrive.
        Firebird::IMetadataBuilder* builder = held.in->getBuilder(&m_status);
        for (unsigned i = 0; i < params.size(); ++i) {
            builder->setType(&m_status, i, SQL_VARYING + 1);
            builder->setLength(&m_status, i, static_cast<unsigned>(params[i].size()) * 4 + 1);
            builder->setCharSet(&m_status, i, 4);  // UTF8
        }
        Firebird::IMessageMetadata* in = builder->getMetadata(&m_status);
        builder->release();
        std::vector<unsigned char> input(in->getMessageLength(&m_status));
        for (unsigned i = 0; i < params.size(); ++i) {
            unsigned char* value = input.data() + in->getOffset(&m_status, i);
            const auto length = static_cast<unsigned short>(params[i].size());
            std::memcpy(value, &length, 2);
            std::memcpy(value + 2, params[i].data(), length);
            const short notNull = 0;
            std::memcpy(input.data() + in->getNullOffset(&m_status, i), &notNull, 2);
        }
        std::size_t rows = 0;
        if (held.select) {
            Firebird::IResultSet* cursor =
                held.statement->openCursor(&m_status, m_transaction, in, input.data(), held.out, 0);
            while (cursor->fetchNext(&m_status, held.buffer.data()) == Firebird::IStatus::RESULT_OK) {
                ++rows;
                if (readBlobs) ReadBlobs(held);
            }
            cursor->close(&m_status);
        } else {
            held.statement->execute(&m_status, m_transaction, in, input.data(), held.out,
                                    held.buffer.empty() ? nullptr : held.buffer.data());
        }
        in->release();
        return rows;
    }

private:
    struct THeld;
    void ReadBlobs(THeld& held)
    {
        for (const auto& [offset, nullOffset] : held.blobs) {
            short null = 0;
            std::memcpy(&null, held.buffer.data() + nullOffset, 2);
            if (null) continue;
            ISC_QUAD id;
            std::memcpy(&id, held.buffer.data() + offset, sizeof id);
            Firebird::IBlob* blob = m_attachment->openBlob(&m_status, m_transaction, &id, 0, nullptr);
            char chunk[16384];
            unsigned length = 0;
            while (blob->getSegment(&m_status, sizeof chunk, chunk, &length) != Firebird::IStatus::RESULT_NO_DATA)
                m_blobText.append(chunk, length);
            blob->close(&m_status);
            m_blobText.clear();
        }
    }

    void Start(bool readOnly)
    {
        const unsigned char tpb[] = {isc_tpb_version3,
                                     static_cast<unsigned char>(readOnly ? isc_tpb_read : isc_tpb_write),
                                     isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
        m_transaction = m_attachment->startTransaction(&m_status, sizeof tpb, tpb);
    }

    struct THeld {
        Firebird::IStatement* statement = nullptr;
        Firebird::IMessageMetadata* in = nullptr;
        Firebird::IMessageMetadata* out = nullptr;
        std::vector<unsigned char> buffer;
        bool select = false;
        std::vector<std::pair<unsigned, unsigned>> blobs;  // offset and null offset of each blob field
    };
    THeld& Held(const std::string& sql)
    {
        auto it = m_statements.find(sql);
        if (it != m_statements.end()) return it->second;
        THeld held;
        held.statement = m_attachment->prepare(&m_status, m_transaction, 0, sql.c_str(), 3,
                                               Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        held.in = held.statement->getInputMetadata(&m_status);
        held.out = held.statement->getOutputMetadata(&m_status);
        held.buffer.resize(held.out->getMessageLength(&m_status));
        held.select = held.statement->getType(&m_status) == isc_info_sql_stmt_select;
        for (unsigned i = 0; i < held.out->getCount(&m_status); ++i)
            if ((held.out->getType(&m_status, i) & ~1u) == SQL_BLOB)
                held.blobs.emplace_back(held.out->getOffset(&m_status, i), held.out->getNullOffset(&m_status, i));
        return m_statements.emplace(sql, held).first->second;
    }

    Firebird::IMaster* m_master;
    Firebird::ThrowStatusWrapper m_status;
    Firebird::IAttachment* m_attachment = nullptr;
    Firebird::ITransaction* m_transaction = nullptr;
    Firebird::ITransaction* m_reader = nullptr;  // the read-only transaction held between runs
    std::map<std::string, THeld> m_statements;
    std::string m_blobText;
};

}  // namespace benchutil
