#!/usr/bin/env python3
"""The chart reader on layouts written the way other programs write them, through the built
replay.exe under Wine: each layout reads into exactly the bars of its reference (as
--write-bars writes them), and each file it cannot read exactly is refused with a message that
names the line, the value and the option that reads it. Run by ctest with the build folder as
the first argument."""
import datetime
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAYOUTS = os.path.join(HERE, "fixtures", "layouts")
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))


def replay(*args):
    """Runs replay.exe under Wine; returns (exit code, stdout, stderr) as bytes decoded."""
    command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
               os.path.join(BUILD, "bin", "replay.exe"), "--quiet", *args]
    done = subprocess.run(command, capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def layout(name):
    return os.path.join(LAYOUTS, name)


class ReaderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def out(self, name):
        return os.path.join(self.dir.name, name)

    def chart(self, content, name="chart.csv"):
        path = self.out(name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        return path

    def bars(self, chart, *args):
        """The bars as read (--write-bars) and the summary."""
        written = self.out(os.path.basename(chart) + ".bars.csv")
        code, stdout, stderr = replay("--bars", chart, "--write-bars", written, *args)
        self.assertEqual(code, 0, stderr)
        with open(written) as f:
            return f.read(), stdout


class LayoutTable(ReaderTest):
    # fixture, options, the reference it reads as, words the summary's layout line must hold.
    ROWS = [
        ("preamble.csv", [], "canonical.csv",
         ["skipped 4 lines before the header, the first: 'https://www.example.com/quotes/EURUSD?interval=15m'"]),
        ("pandas_index.csv", [], "canonical.csv", ["time=column 1 open='Open'"]),
        ("pandas_unnamed_datetime.csv", [], "canonical.csv", ["time='Datetime'", "times in UTC"]),
        ("close_last_dollar.csv", [], "canonical.csv", ["close='Close/Last'", "MM/DD/YYYY"]),
        ("price_first_quoted.csv", [], "canonical.csv", ["close='Price'", "volume='Vol.'"]),
        ("german.csv", [], "canonical.csv", ["open='Eröffnung'", "close='Schluss'", "decimal comma"]),
        ("portuguese.csv", [], "canonical.csv", ["date='Data'", "high='Máxima'", "low='Mínima'", "close='Fechamento'"]),
        ("french.csv", [], "canonical.csv", ["high='Plus haut'", "close='Clôture'", "DD/MM/YYYY"]),
        ("spanish.csv", [], "canonical.csv", ["open='Apertura'", "close='Cierre'", "volume='Volumen'"]),
        ("italian.csv", [], "canonical.csv", ["high='Massimo'", "close='Chiusura'"]),
        ("dutch.csv", [], "canonical.csv", ["high='Hoog'", "close='Slot'", "DD-MM-YYYY"]),
        ("polish.csv", [], "canonical.csv", ["high='Najwyższy'", "close='Zamknięcie'", "volume='Wolumen'"]),
        ("two_word_names.csv", [], "canonical.csv", ["open='OPEN PRICE'", "volume='TICK VOLUME'"]),
        ("two_digit_years.csv", [], "canonical.csv", ["dates DD/MM/YY"]),
        ("two_digit_years.csv", ["--format", "dmy"], "canonical.csv", ["DD/MM/YY (--format)"]),
        ("compact_two_digit.csv", [], "canonical.csv", ["dates YYMMDD"]),
        ("compact_two_digit.csv", ["--format", "compact"], "canonical.csv", ["YYMMDD (--format)"]),
        ("quoted_decimal_comma.csv", [], "canonical.csv", ["','-separated", "decimal comma"]),
        ("whole_line_quoted.csv", [], "canonical.csv", ["tab-separated, every line in quotes"]),
        ("wide_70_columns.csv", [], "canonical.csv", ["open='Open'"]),
        ("line_4096_bytes.csv", [], "canonical.csv", []),
        ("no_final_line_end.csv", [], "canonical.csv", []),
        ("danish_needs_columns.csv",
         ["--columns", "date=Dato,time=Tid,open=Åbning,high=Høj,low=Lav,close=Luk,volume=Volumen"],
         "canonical.csv", ["open='Åbning'"]),
        ("danish_needs_columns.csv", ["--columns", "date=1,time=2,open=3,high=4,low=5,close=6,volume=7"],
         "canonical.csv", ["close='Luk'"]),
        ("thousands_semicolon.csv", [], "canonical_index.csv", ["';'-separated", "decimal point"]),
        ("thousands_dot_decimal_comma.csv", [], "canonical_index.csv", ["decimal comma", "open='Erster'"]),
        ("pound_quoted.csv", [], "canonical_index.csv", ["decimal point"]),
        ("euro_suffix.csv", [], "canonical_index.csv", ["decimal comma"]),
        ("ticks_header.csv", ["--period", "15"], "canonical_ticks_15m.csv",
         ["bid='Bid' ask='Ask'", "ticks: 108 into 27 bars of 15 minutes from the bid"]),
        ("ticks_no_header.csv", ["--period", "15"], "canonical_ticks_15m.csv", ["time=column 1 bid=column 2"]),
        ("ticks_mt5.csv", ["--period", "15"], "canonical_ticks_15m.csv", ["bid='<BID>'", "UTF-16LE"]),
        ("february_29.csv", [], "february_29.csv", []),
        ("unix_9_digits.csv", [], "canonical_2001.csv", ["Unix seconds"]),
        ("iso_offsets.csv", [], "canonical.csv", ["time-zone offsets applied (to UTC): +01:00, -05:00"]),
    ]

    def test_each_layout_reads_into_exactly_its_reference_bars(self):
        references = {}
        for name, options, reference, words in self.ROWS:
            with self.subTest(layout=name, options=options):
                if reference not in references:
                    references[reference], _ = self.bars(layout(reference))
                bars, stdout = self.bars(layout(name), *options)
                self.assertEqual(bars, references[reference])
                summary = stdout[stdout.index("layout: "):].split("\n")[0]
                for word in words:
                    self.assertIn(word, summary)

    def test_the_bars_written_of_a_canonical_file_are_the_file(self):
        # 28 and 29 February 2024 and 1 March: a calendar off by a day fails here.
        bars, _ = self.bars(layout("february_29.csv"))
        with open(layout("february_29.csv")) as f:
            self.assertEqual(bars, f.read())
        self.assertIn("2024-02-29,08:00:00,", bars)

    def test_ticks_make_one_minute_bars_by_default(self):
        bars, stdout = self.bars(layout("ticks_header.csv"))
        lines = bars.splitlines()
        self.assertEqual(len(lines), 1 + 108)  # the four ticks of each 15 minutes in minutes 0, 3, 7, 14
        self.assertEqual(lines[1:5], ["2021-01-12,08:00:00,1.22395,1.22395,1.22395,1.22395,1",
                                      "2021-01-12,08:03:00,1.22403,1.22403,1.22403,1.22403,1",
                                      "2021-01-12,08:07:00,1.22372,1.22372,1.22372,1.22372,1",
                                      "2021-01-12,08:14:00,1.22378,1.22378,1.22378,1.22378,1"])
        self.assertIn("ticks: 108 into 108 bars of 1 minute from the bid", stdout)

    def test_two_digit_years_turn_at_69_and_the_format_decides_the_order(self):
        chart = self.chart("Date,Open,High,Low,Close\n01/12/69 08:00,1,1,1,1\n01/12/68 08:00,2,2,2,2\n")
        code, _, stderr = replay("--bars", chart)
        self.assertEqual(code, 1)
        self.assertIn("give --format dmy or --format mdy", stderr)
        bars, _ = self.bars(chart, "--format", "dmy", "--period", "1440")
        self.assertEqual(bars.splitlines()[1:], ["1969-12-01,08:00:00,1,1,1,1,0", "2068-12-01,08:00:00,2,2,2,2,0"])
        bars, _ = self.bars(chart, "--format", "mdy", "--period", "1440")
        self.assertEqual(bars.splitlines()[1:], ["1969-01-12,08:00:00,1,1,1,1,0", "2068-01-12,08:00:00,2,2,2,2,0"])
        bars, _ = self.bars(self.chart("690112,0800,1,1,1,1\n680112,0800,2,2,2,2\n", "compact.csv"), "--format", "compact",
                            "--period", "1440")
        self.assertEqual(bars.splitlines()[1:], ["1969-01-12,08:00:00,1,1,1,1,0", "2068-01-12,08:00:00,2,2,2,2,0"])

    def test_decimal_option_reads_a_file_whose_numbers_cannot_tell(self):
        chart = self.chart("Date;Open;High;Low;Close\n2021-01-12 08:00;145.123;145.456;145.012;145.321\n")
        bars, stdout = self.bars(chart, "--decimal", ".", "--period", "15")
        self.assertIn("2021-01-12,08:00:00,145.123,145.456,145.012,145.321,0", bars)
        self.assertIn("decimal point (--decimal)", stdout)
        bars, _ = self.bars(chart, "--decimal", ",", "--period", "15")
        self.assertIn("2021-01-12,08:00:00,145123,145456,145012,145321,0", bars)

    def test_an_integer_of_four_digits_says_that_no_thousands_are_grouped(self):
        # A yen price of three decimals beside an ungrouped volume: the point is the mark.
        bars, _ = self.bars(self.chart("Date;Open;High;Low;Close;Volume\n2021-01-12 08:00;145.123;145.456;145.012;145.321;1037\n"),
                            "--period", "15")
        self.assertIn(",145.123,145.456,145.012,145.321,1037", bars)

    def test_a_negative_shift_with_minutes_moves_every_bar_back_across_midnight(self):
        expected, _ = self.bars(layout("canonical.csv"))
        bars, stdout = self.bars(layout("canonical.csv"), "--shift", "-08:15")
        self.assertIn("Shift: -08:15", stdout)
        want = [expected.splitlines()[0]]
        for line in expected.splitlines()[1:]:
            date, time, rest = line.split(",", 2)
            t = datetime.datetime.fromisoformat(date + " " + time) - datetime.timedelta(hours=8, minutes=15)
            want.append(t.strftime("%Y-%m-%d,%H:%M:%S,") + rest)
        self.assertEqual(bars.splitlines(), want)
        self.assertEqual(want[1][:19], "2021-01-11,23:45:00")


class Numbers(ReaderTest):
    """One value in the close of a two-bar file: what the file's decimal mark makes of it."""
    ROWS = [
        # separator, value as written, the close as read ("" where it is refused, with the words)
        (";", "1.234,5", "1234.5"), (";", "1,234.5", "1234.5"), (";", "1\u00a0234,5", "1234.5"),
        (";", "1\u202f234,5", "1234.5"), (";", "1'234.5", "1234.5"), (";", "1,234,567", "1234567"),
        (";", "1.234.567,25", "1234567.25"), (";", "0,123", "0.123"), (";", "-$1.5", "-1.5"), (";", "$-1.5", "-1.5"),
        (";", "1.5e3", "1500"), (";", "€1,5", "1.5"), (";", "1,5 €", "1.5"), (";", "¥150", "150"),
        (",", '"1,234,567.5"', "1234567.5"), (",", '"$182.52"', "182.52"), (",", "£1.5", "1.5"),
        (";", "1,2,3", "'1,2,3' is not a number"), (";", "1,2345.5", "'1,2345.5' is not a number"),
        (";", "1.5$x", "'1.5$x' is not a number"), (";", "1 5", "'1 5' is not a number"),
    ]

    def test_each_value_reads_as_its_number_or_is_refused(self):
        for separator, value, expected in self.ROWS:
            with self.subTest(value=value, separator=separator):
                header = separator.join(["Date", "Open", "High", "Low", "Close"])
                chart = self.chart("%s\n%s\n%s\n" % (header, separator.join(["2021-01-12 08:00", "1", "1", "1", value]),
                                                      separator.join(["2021-01-12 08:15", "1", "1", "1", "1"])))
                if expected.startswith("'"):
                    code, _, stderr = replay("--bars", chart)
                    self.assertEqual(code, 1, stderr)
                    self.assertIn("chart.csv:2: field 'Close': " + expected, stderr)
                    continue
                bars, _ = self.bars(chart)
                self.assertEqual(bars.splitlines()[1], "2021-01-12,08:00:00,1,1,1,%s,0" % expected)


class Refusals(ReaderTest):
    """Files that cannot be read exactly: refused, with the line, the value and the way out."""
    HEADER = "Date,Open,High,Low,Close\n"
    WIDE = ",".join(["Date"] + ["x%d" % n for n in range(70)] + ["Open", "High", "Low"]) + "\n"
    # name, file content (or a fixture), options, exit code, words expected, words that must not appear
    ROWS = [
        ("unknown names", layout("danish_needs_columns.csv"), [], 1,
         ["danish_needs_columns.csv:1: the header has no 'open' column", "name the columns with --columns time=NAME,open=NAME",
          "'Dato;Tid;Åbning;Høj;Lav;Luk;Volumen'"], []),
        ("a header not understood is no preamble", "Export\nDatum,Tid,Abn,Hoj,Lav,Luk\n2021-01-12,08:00,1,1,1,1\n", [], 1,
         ["chart.csv:2: the header has no 'open' column", "--columns"], []),
        ("more than 64 columns", WIDE + "2021-01-12 08:00," + "0," * 70 + "1,1,1\n", [], 1,
         ["the header has no 'close' column"], ["no 'open'"]),
        ("every number could be either", "Date;Open;High;Low;Close\n2021-01-12 08:00;145.123;145.456;145.012;145.321\n", [], 1,
         ["chart.csv:2: every number could have either decimal mark", "give --decimal . or --decimal ,"], []),
        ("both marks", "Date;Open;High;Low;Close\n2021-01-12 08:00;1.5;1.6;1.4;1.55\n2021-01-12 08:15;1,5;1,6;1,4;1,55\n", [], 1,
         ["chart.csv:3: '1.5' has a decimal point and '1,5' a decimal comma", "--decimal"], []),
        ("a decimal comma read with --decimal .", layout("quoted_decimal_comma.csv"), ["--decimal", "."], 1,
         ["quoted_decimal_comma.csv:2: field 'Open': '1,22395' is not a number"], []),
        ("a second byte-order mark", b"\xef\xbb\xbf\xef\xbb\xbfDate,Time,Open,High,Low,Close\n2021-01-12,08:00,1,1,1,1\n"
         b"2021-01-12,08:15,1,1,1,1\n", [], 1, ["chart.csv:1: the line starts with a second byte-order mark"], ["duplicate"]),
        ("two files joined", b"\xef\xbb\xbfDate,Open,High,Low,Close\n2021-01-12 08:00,1,1,1,1\n"
         b"\xef\xbb\xbfDate,Open,High,Low,Close\n2021-01-12 08:15,1,1,1,1\n", [], 1,
         ["chart.csv:3: the line starts with a byte-order mark (EF BB BF, U+FEFF) in the middle of the file",
          "'\\u{FEFF}Date,Open"], []),
        ("two files joined after the first lines", ("\ufeff" + HEADER + "".join(
            "2021-01-12 %02d:%02d,1,1,1,1\n" % (8 + m // 60, m % 60) for m in range(70)) + "\ufeff" + HEADER +
            "2021-01-13 08:00,1,1,1,1\n").encode(), [], 1,
         ["chart.csv:72: the line starts with a byte-order mark (EF BB BF, U+FEFF) in the middle of the file"],
         ["duplicate"]),
        ("a bad date among the first lines", HEADER + "2021-01-12 08:00,1,1,1,1\n2021-01-12 08:15,1,1,1,1\n"
         "2021-01-12 08:30,1,1,1,1\nn/a,1,1,1,1\n2021-01-12 08:45,1,1,1,1\n", [], 1,
         ["chart.csv:5: field 'Date': 'n/a' is not a date"], ["chart.csv:1:", "the first line"]),
        ("escape codes in a bad line", HEADER + "2021-01-12 08:00,1,1,1,1\n2021-01-12 08:15,1,1,1,\x1b[31mred\x07\x9b\n", [], 1,
         ["chart.csv:3: field 'Close': '\\x1B[31mred\\x07\\u{009B}' is not a number"], ["\x1b", "\x07", "\x9b"]),
        ("escape codes in the first line", "\x1b]0;pwned\x07 hello\n", [], 1, ["'\\x1B]0;pwned\\x07 hello'"], ["\x1b"]),
        ("--format unix on a count", "123456789,1.2,1.3,1.1,1.25\n223456789,1.2,1.3,1.1,1.25\n193456789,1.2,1.3,1.1,1.25\n",
         ["--format", "unix"], 1,
         ["chart.csv:3: --format unix: column 1 is not named as a time and '193456789' is no Unix time in order",
          "--columns time=NAME"], []),
        ("--format unix on an index", "id,open,high,low,close\n1,1.2,1.3,1.1,1.25\n2,1.2,1.3,1.1,1.25\n", ["--format", "unix"], 1,
         ["chart.csv:2: --format unix: column 'id' is not named as a time and '1' is no Unix time"], []),
        ("a name --columns does not find", layout("canonical.csv"), ["--columns", "open=Nope"], 1,
         ["--columns open=Nope: the header has no such column"], []),
        ("--columns without a name", layout("canonical.csv"), ["--columns", "open"], 2, ["'open' is not KEY=NAME"], []),
        ("--columns with an unknown key", layout("canonical.csv"), ["--columns", "opening=2"], 2,
         ["'opening' is no column; the keys are time, date, open"], []),
        ("--decimal of another mark", layout("canonical.csv"), ["--decimal", ";"], 2, ["--decimal"], []),
        ("ticks backwards", "Gmt time,Bid,Ask\n2021-01-12 08:00:01,1,1.1\n2021-01-12 08:00:00,1,1.1\n", [], 1,
         ["chart.csv:3: field 'Gmt time': time goes backwards: 2021-01-12 08:00:00 after 2021-01-12 08:00:01"], []),
        ("29 February of a common year", HEADER + "2023-02-28 08:00,1,1,1,1\n2023-02-29 08:00,1,1,1,1\n", [], 1,
         ["chart.csv:3: field 'Date': '2023-02-29' is not a date"], []),
        ("a line of 4,097 bytes", HEADER + "2021-01-12 08:00,1,1,1," + "1" * (4097 - 23) + "\n", [], 1,
         ["chart.csv:2: a line longer than 4096 bytes"], []),
    ]

    def test_each_refusal_names_the_line_the_value_and_the_way_out(self):
        for name, content, options, exit_code, words, absent in self.ROWS:
            with self.subTest(case=name):
                chart = content if isinstance(content, str) and content.startswith(LAYOUTS) else self.chart(content)
                written = self.out("bars.csv")
                code, stdout, stderr = replay("--bars", chart, "--write-bars", written, *options)
                self.assertEqual(code, exit_code, stderr)
                for word in words:
                    self.assertIn(word, stderr)
                for word in absent:
                    self.assertNotIn(word, stderr + stdout)
                self.assertFalse(os.path.exists(written))


if __name__ == "__main__":
    unittest.main(verbosity=2)
