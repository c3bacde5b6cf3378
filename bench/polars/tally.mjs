// Polars as a data person would use it, for the benchmark: the file read as
// one column, grouped and counted, the result written as "value count"
// lines.
//
//   node tally.mjs FILE    the values of FILE (one a line, the list's 0
//                          last) with their counts
//   POLARS_MAX_THREADS=N sets Polars' threads (default: all cores).
import pl from 'nodejs-polars';

const [file] = process.argv.slice(2);
if (!file) {
  console.error('usage: node tally.mjs FILE');
  process.exit(2);
}
const counted = pl
  .scanCSV(file, { hasHeader: false, newColumns: ['v'], schema: { v: pl.Int32 } })
  .filter(pl.col('v').neq(0))
  .groupBy('v')
  .agg(pl.len().alias('c'))
  .sort('v')
  .collectSync();
process.stdout.write(counted.writeCSV({ includeHeader: false, separator: ' ' }));
