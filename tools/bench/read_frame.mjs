// Reads a chart file into a data frame with nodejs-polars or into a table with DuckDB, on the
// threads given, and nothing else: the other side of the side-by-side. Prints the rows read.
// node read_frame.mjs polars|duckdb FILE THREADS
import { createRequire } from "node:module";

const [engine, file, threadText] = process.argv.slice(2);
const threads = Number(threadText);
if (!["polars", "duckdb"].includes(engine) || !file || !(threads >= 1)) {
  console.error("usage: node read_frame.mjs polars|duckdb FILE THREADS");
  process.exit(2);
}
// The packages live in the folder given by VRM_NODE_MODULES (the side-by-side's own install).
const require = createRequire(process.env.VRM_NODE_MODULES + "/");

if (engine === "polars") {
  const pl = require("nodejs-polars");
  const frame = pl.readCSV(file, { nThreads: threads });
  console.log(frame.height);
} else {
  const { DuckDBInstance } = require("@duckdb/node-api");
  const instance = await DuckDBInstance.create(":memory:", { threads: String(threads) });
  const connection = await instance.connect();
  const quoted = file.replaceAll("'", "''");
  await connection.run(`CREATE TABLE bars AS SELECT * FROM read_csv('${quoted}')`);
  const result = await connection.runAndReadAll("SELECT count(*) FROM bars");
  console.log(String(result.getRows()[0][0]));
}
