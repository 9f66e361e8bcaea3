-- Empty master database (Datamain/Datamain.fdb of the data root).
--
-- Made by tools/mkdataroot on a database created with page size 16384 and default character set UTF8
-- (dialect 3). Run it before db/master-seed.sql, with a commit in between.

-- Translations: one row per English text, one column per language. The English text is the key, as wide
-- as an index key allows with room to spare (UTF8 keys of up to 1021 characters fit a 16 KB page). The
-- translations are text blobs: 64 VARCHAR columns wide enough for real texts would not fit the 64 KB row.
CREATE TABLE LANGUAGE (
  ENGLISH              VARCHAR(1000) NOT NULL,
  AFRIKAANS            BLOB SUB_TYPE TEXT,
  ALBANIAN             BLOB SUB_TYPE TEXT,
  ARABIC               BLOB SUB_TYPE TEXT,
  ARMENIAN             BLOB SUB_TYPE TEXT,
  AZERBAIJAN           BLOB SUB_TYPE TEXT,
  BASQUE               BLOB SUB_TYPE TEXT,
  BELARUSIAN           BLOB SUB_TYPE TEXT,
  BENGALI              BLOB SUB_TYPE TEXT,
  BULGARIAN            BLOB SUB_TYPE TEXT,
  CATALAN              BLOB SUB_TYPE TEXT,
  CHINESE_SIMPLIFIED   BLOB SUB_TYPE TEXT,
  CHINESE_TRADITIONAL  BLOB SUB_TYPE TEXT,
  CROATIAN             BLOB SUB_TYPE TEXT,
  CZECH                BLOB SUB_TYPE TEXT,
  DANISH               BLOB SUB_TYPE TEXT,
  DUTCH                BLOB SUB_TYPE TEXT,
  ESTONIAN             BLOB SUB_TYPE TEXT,
  FILIPINO             BLOB SUB_TYPE TEXT,
  FINNISH              BLOB SUB_TYPE TEXT,
  FRENCH               BLOB SUB_TYPE TEXT,
  GALICIAN             BLOB SUB_TYPE TEXT,
  GEORGIAN             BLOB SUB_TYPE TEXT,
  GERMAN               BLOB SUB_TYPE TEXT,
  GUJARATI             BLOB SUB_TYPE TEXT,
  GREEK                BLOB SUB_TYPE TEXT,
  HAITIAN_CREOLE       BLOB SUB_TYPE TEXT,
  HEBREW               BLOB SUB_TYPE TEXT,
  HINDI                BLOB SUB_TYPE TEXT,
  HUNGARIAN            BLOB SUB_TYPE TEXT,
  ICELANDIC            BLOB SUB_TYPE TEXT,
  INDONESIAN           BLOB SUB_TYPE TEXT,
  IRISH                BLOB SUB_TYPE TEXT,
  ITALIAN              BLOB SUB_TYPE TEXT,
  JAPANESE             BLOB SUB_TYPE TEXT,
  KANNADA              BLOB SUB_TYPE TEXT,
  KOREAN               BLOB SUB_TYPE TEXT,
  LATIN                BLOB SUB_TYPE TEXT,
  LATVIAN              BLOB SUB_TYPE TEXT,
  LITHUANIAN           BLOB SUB_TYPE TEXT,
  MACEDONIAN           BLOB SUB_TYPE TEXT,
  MALAY                BLOB SUB_TYPE TEXT,
  MALTESE              BLOB SUB_TYPE TEXT,
  NORWEGIAN            BLOB SUB_TYPE TEXT,
  PERSIAN              BLOB SUB_TYPE TEXT,
  POLISH               BLOB SUB_TYPE TEXT,
  PORTUGUESE           BLOB SUB_TYPE TEXT,
  ROMANIAN             BLOB SUB_TYPE TEXT,
  RUSSIAN              BLOB SUB_TYPE TEXT,
  SERBIAN              BLOB SUB_TYPE TEXT,
  SLOVAK               BLOB SUB_TYPE TEXT,
  SLOVENIAN            BLOB SUB_TYPE TEXT,
  SPANISH              BLOB SUB_TYPE TEXT,
  SWAHILI              BLOB SUB_TYPE TEXT,
  SWEDISH              BLOB SUB_TYPE TEXT,
  TAMIL                BLOB SUB_TYPE TEXT,
  TELUGU               BLOB SUB_TYPE TEXT,
  THAI                 BLOB SUB_TYPE TEXT,
  TURKISH              BLOB SUB_TYPE TEXT,
  UKRAINIAN            BLOB SUB_TYPE TEXT,
  URDU                 BLOB SUB_TYPE TEXT,
  VIETNAMESE           BLOB SUB_TYPE TEXT,
  WELSH                BLOB SUB_TYPE TEXT,
  YIDDISH              BLOB SUB_TYPE TEXT,
  TEST                 BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_LANGUAGE PRIMARY KEY (ENGLISH)
);

-- Windows locale ids offered for dates and money, each linked to the language (upper case) it serves.
CREATE TABLE LOCALE (
  LOCALEID    INTEGER NOT NULL,
  LINKEDTO    VARCHAR(30),
  COUNTRY     VARCHAR(60),
  LANGUAGE    VARCHAR(60),
  DEFINVLANG  VARCHAR(30),
  CONSTRAINT PK_LOCALE PRIMARY KEY (LOCALEID)
);
CREATE INDEX LOCALE_LINKEDTO ON LOCALE (LINKEDTO);

-- Toolbar buttons; a bar shows its active rows in stored order, grouped by GROUPNAME.
CREATE TABLE TOOLBARS (
  BARNAME     VARCHAR(50),
  GROUPNAME   VARCHAR(50),
  OPTION      VARCHAR(100),
  IMAGE       VARCHAR(255),
  URL         VARCHAR(1000),
  TARGET      VARCHAR(50),
  ACTIVE      SMALLINT DEFAULT 1
);
CREATE INDEX TOOLBARS_BARNAME ON TOOLBARS (BARNAME);

-- Selection lists of fields: one row per offered value of a table word and field (both upper case).
CREATE TABLE OPTIONS (
  THETABLE    VARCHAR(31) NOT NULL,
  THEFIELD    VARCHAR(31) NOT NULL,
  THEVALUE    VARCHAR(100) NOT NULL,
  CONSTRAINT PK_OPTIONS PRIMARY KEY (THETABLE, THEFIELD, THEVALUE)
);

-- Index letters of each language, separated by blanks: one row.
CREATE TABLE ALPHABET (
  ENGLISH              VARCHAR(200),
  AFRIKAANS            VARCHAR(200),
  ALBANIAN             VARCHAR(200),
  ARABIC               VARCHAR(200),
  ARMENIAN             VARCHAR(200),
  AZERBAIJAN           VARCHAR(200),
  BASQUE               VARCHAR(200),
  BELARUSIAN           VARCHAR(200),
  BENGALI              VARCHAR(200),
  BULGARIAN            VARCHAR(200),
  CATALAN              VARCHAR(200),
  CHINESE_SIMPLIFIED   VARCHAR(200),
  CHINESE_TRADITIONAL  VARCHAR(200),
  CROATIAN             VARCHAR(200),
  CZECH                VARCHAR(200),
  DANISH               VARCHAR(200),
  DUTCH                VARCHAR(200),
  ESTONIAN             VARCHAR(200),
  FILIPINO             VARCHAR(200),
  FINNISH              VARCHAR(200),
  FRENCH               VARCHAR(200),
  GALICIAN             VARCHAR(200),
  GEORGIAN             VARCHAR(200),
  GERMAN               VARCHAR(200),
  GUJARATI             VARCHAR(200),
  GREEK                VARCHAR(200),
  HAITIAN_CREOLE       VARCHAR(200),
  HEBREW               VARCHAR(200),
  HINDI                VARCHAR(200),
  HUNGARIAN            VARCHAR(200),
  ICELANDIC            VARCHAR(200),
  INDONESIAN           VARCHAR(200),
  IRISH                VARCHAR(200),
  ITALIAN              VARCHAR(200),
  JAPANESE             VARCHAR(200),
  KANNADA              VARCHAR(200),
  KOREAN               VARCHAR(200),
  LATIN                VARCHAR(200),
  LATVIAN              VARCHAR(200),
  LITHUANIAN           VARCHAR(200),
  MACEDONIAN           VARCHAR(200),
  MALAY                VARCHAR(200),
  MALTESE              VARCHAR(200),
  NORWEGIAN            VARCHAR(200),
  PERSIAN              VARCHAR(200),
  POLISH               VARCHAR(200),
  PORTUGUESE           VARCHAR(200),
  ROMANIAN             VARCHAR(200),
  RUSSIAN              VARCHAR(200),
  SERBIAN              VARCHAR(200),
  SLOVAK               VARCHAR(200),
  SLOVENIAN            VARCHAR(200),
  SPANISH              VARCHAR(200),
  SWAHILI              VARCHAR(200),
  SWEDISH              VARCHAR(200),
  TAMIL                VARCHAR(200),
  TELUGU               VARCHAR(200),
  THAI                 VARCHAR(200),
  TURKISH              VARCHAR(200),
  UKRAINIAN            VARCHAR(200),
  URDU                 VARCHAR(200),
  VIETNAMESE           VARCHAR(200),
  WELSH                VARCHAR(200),
  YIDDISH              VARCHAR(200),
  TEST                 VARCHAR(200)
);

-- Sites: one row per folder under Addrbooks. SUSPEND defaults to 0: the site lists test "SUSPEND <> 1".
CREATE TABLE SSITE (
  SITENAME    VARCHAR(100) NOT NULL,
  NUMALLOWED  INTEGER,
  NUMUSED     INTEGER,
  SUSPEND     SMALLINT DEFAULT 0,
  CREATED     TIMESTAMP,
  CONSTRAINT PK_SSITE PRIMARY KEY (SITENAME)
);

-- The server administrator: one row.
CREATE TABLE SERVERADMIN (
  USERNAME    VARCHAR(50),
  PASSWORD    VARCHAR(255),
  QUESTION    VARCHAR(255),
  ANSWER      VARCHAR(255)
);

-- Named by the data modules but not read column by column.
CREATE TABLE DIALOGS (
  DIALOGNAME  VARCHAR(100) NOT NULL,
  CONSTRAINT PK_DIALOGS PRIMARY KEY (DIALOGNAME)
);

CREATE TABLE USERS (
  USERID      VARCHAR(18) NOT NULL,
  USERNAME    VARCHAR(18),
  CONSTRAINT PK_USERS PRIMARY KEY (USERID)
);
