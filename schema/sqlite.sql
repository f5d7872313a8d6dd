-- Reference tables of the employee import for the embedded SQLite database:
--   sqlite3 /var/lib/rostavel/rostavel.db < sqlite.sql
-- The service creates no table and opens only a file that exists.
--
-- Journal: write-ahead log. The service sets synchronous = NORMAL on every
-- connection to a WAL database (and leaves FULL for a rollback journal), so a
-- commit costs no device flush; the log is flushed at each checkpoint. Measured
-- here: about 16,700 lines/s against about 1,000 with a rollback journal and
-- FULL. What a power loss (or an operating-system crash) can then cost: the
-- lines committed since the last flush of the log -- at most the lines of the
-- file being imported. The database stays consistent; no row is half-written.
-- Nothing is lost for good: the file's in-progress record in the import folder
-- goes only after the service has flushed the log at the file's end, so a file
-- cut short by a power loss is imported again, whole, when the service starts.
PRAGMA journal_mode = WAL;

-- SQLite does not enforce the widths; they document what the import's
-- statements are built for, and the service cuts to them on update.
CREATE TABLE Dept (
    MyNo varchar(12) NOT NULL
);
CREATE INDEX ix_dept_myno ON Dept (MyNo);

CREATE TABLE Emp (
    MyNo      varchar(12) NOT NULL,
    Badge     varchar(12),
    Dept      varchar(12),
    Pin       varchar(4),
    FirstName varchar(20),
    LastName  varchar(20),
    CField1   varchar(50),
    CField2   varchar(50),
    Active    boolean NOT NULL DEFAULT 1 CHECK (Active IN (0, 1))
);
-- Every line looks its employee up by MyNo: without this index each look-up
-- reads the whole table. Not unique: the import never relies on it.
CREATE INDEX ix_emp_myno ON Emp (MyNo);
