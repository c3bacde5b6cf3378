// DuckDB as a data person would use it, for the benchmark: one SQL
// statement, its result written by DuckDB itself to standard output as
// "value count" lines.
//
//   node tally.mjs count FILE          the values of FILE (one a line, the
//                                       list's 0 last) with their counts
//   node tally.mjs merge FILE...       listings summed by value
//   THREADS=N sets DuckDB's threads (default: all cores).
import { DuckDBInstance } from '@duckdb/node-api';

const [mode, ...files] = process.argv.slice(2);
const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const list = `[${files.map(quote).join(', ')}]`;
const queries = {
  count: `SELECT v, count(*) AS c FROM read_csv(${list}, header = false, columns = {'v': 'INTEGER'})
          WHERE v <> 0 GROUP BY v ORDER BY v`,
  merge: `SELECT v, sum(c) AS c FROM read_csv(${list}, header = false, delim = ' ',
          columns = {'v': 'INTEGER', 'c': 'BIGINT'}) GROUP BY v ORDER BY v`,
};
if (!(mode in queries) || files.length === 0) {
  console.error('usage: node tally.mjs count FILE | merge FILE...');
  process.exit(2);
}
const instance = await DuckDBInstance.create(':memory:', process.env.THREADS ? { threads: process.env.THREADS } : {});
const connection = await instance.connect();
await connection.run(`COPY (${queries[mode]}) TO '/dev/stdout' (FORMAT csv, HEADER false, DELIMITER ' ')`);
