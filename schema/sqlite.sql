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

-- SQLite itself stores text of any length in a varchar column: the CHECKs hold
-- it to the declared widths, so that a value too long for its column is
-- refused on insert (the line fails, and the failed-lines report says why) as
-- on the servers. The service cuts text to the widths on update. A database
-- made without these CHECKs still works; it keeps an over-long value that a
-- new employee's line brings.
CREATE TABLE Dept (
    MyNo varchar(12) NOT NULL CHECK (length(MyNo) <= 12)
);
CREATE INDEX ix_dept_myno ON Dept (MyNo);

CREATE TABLE Emp (
    MyNo      varchar(12) NOT NULL CHECK (length(MyNo) <= 12),
    Badge     varchar(12) CHECK (length(Badge) <= 12),
    Dept      varchar(12) CHECK (length(Dept) <= 12),
    Pin       varchar(4)  CHECK (length(Pin) <= 4),
    FirstName varchar(20) CHECK (length(FirstName) <= 20),
    LastName  varchar(20) CHECK (length(LastName) <= 20),
    CField1   varchar(50) CHECK (length(CField1) <= 50),
    CField2   varchar(50) CHECK (length(CField2) <= 50),
    Active    boolean NOT NULL DEFAULT 1 CHECK (Active IN (0, 1))
);
-- Every line looks its employee up by MyNo: without this index each look-up
-- reads the whole table. Not unique: the import never relies on it.
CREATE INDEX ix_emp_myno ON Emp (MyNo);
