#!/usr/bin/env python3
"""The chart reader on layouts written the way other programs write them, through the built
replay.exe under Wine: each layout reads into exactly the bars of its reference (as
--write-bars writes them), and each file it cannot read exactly is refused with a message that
names the line, the value and the option that reads it. Run by ctest with the build folder as
the first argument."""
import datetime
import gzip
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
        self.assertIn("give --format dmy (the first bar is then 1969-12-01 08:00:00) or --format mdy "
                      "(1969-01-12 08:00:00)", stderr)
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


def hours(rows, day="2021-01-12"):
    """Canonical bars of (time, open, high, low, close, volume) rows of one day."""
    return ["%s,%s:00,%s" % (day, t, ",".join(str(v) for v in rest)) for t, *rest in rows]


class Forms(ReaderTest):
    """Forms of traders' files, each cut small from the real form: the bars each reads into, and
    what the summary says of the reading."""
    THREE = [("08:00", 1.1, 1.3, 1, 1.2, 7), ("08:15", 1.2, 1.4, 1.1, 1.3, 8), ("08:30", 1.3, 1.5, 1.2, 1.4, 9)]
    ROWS = [
        # name, content, options, the bars as read (after the header), words of the summary
        ("two sets named alike: the first complete one, never a price of each",
         "Date,Open,High,Low,Last,Volume,Open,High,Low,Close\n" + "".join(
             "2021-01-12 %s,%s,%s,%s,%s,%s,55,66,44,50\n" % r for r in THREE), [], hours(THREE),
         ["close='Last'", "the first complete set taken of 2 sets of prices",
          "left 'Open', 'High', 'Low', 'Close' (columns 7, 8, 9, 10), which --columns open=7,high=8,low=9,close=10 takes"]),
        ("the set left is read by the --columns named",
         "Date,Open,High,Low,Last,Volume,Open,High,Low,Close\n" + "".join(
             "2021-01-12 %s,%s,%s,%s,%s,%s,55,66,44,50\n" % r for r in THREE),
         ["--columns", "open=7,high=8,low=9,close=10"], hours([(t, 55, 66, 44, 50, v) for t, *_, v in THREE]), []),
        ("bid and ask sets: the bid set",
         "Time,AskOpen,AskHigh,AskLow,AskClose,BidOpen,BidHigh,BidLow,BidClose,Volume\n" + "".join(
             "2021-01-12 %s,9,9,9,9,%s,%s,%s,%s,%s\n" % r for r in THREE), [], hours(THREE),
         ["open='BidOpen'", "close='BidClose'", "the bid set taken of 2 sets of prices", "left 'AskOpen'"]),
        ("month names, day first, two-digit year, newest first",
         "Date,Open,High,Low,Close,Volume\n04-Jan-11,1.3,1.5,1.2,1.4,9\n03-Jan-11,1.2,1.4,1.1,1.3,8\n"
         "31-Dec-10,1.1,1.3,1.0,1.2,7\n", [],
         ["2010-12-31,00:00:00,1.1,1.3,1,1.2,7", "2011-01-03,00:00:00,1.2,1.4,1.1,1.3,8",
          "2011-01-04,00:00:00,1.3,1.5,1.2,1.4,9"], ["the month by its name", "newest bar first"]),
        ("month names in capitals, month first with a comma, and a year of 2000's February 29",
         'Date,Open,High,Low,Close\n"FEB 28, 2000",1,2,0.5,1.5\n"Feb 29, 2000",1,2,0.5,1.5\n"Mar 1, 2000",1,2,0.5,1.5\n', [],
         ["2000-02-28,00:00:00,1,2,0.5,1.5,0", "2000-02-29,00:00:00,1,2,0.5,1.5,0", "2000-03-01,00:00:00,1,2,0.5,1.5,0"], []),
        ("twelve-hour times in a column of their own",
         "Date,Time,Open,High,Low,Close\n2020-11-20,11:00 AM,1,2,0.5,1.5\n2020-11-20,12:00 PM,1,2,0.5,1.5\n"
         "2020-11-20,1:00:00 pm,1,2,0.5,1.5\n2020-11-21,12:00 AM,1,2,0.5,1.5\n", ["--period", "60"],
         ["2020-11-20,11:00:00,1,2,0.5,1.5,0", "2020-11-20,12:00:00,1,2,0.5,1.5,0", "2020-11-20,13:00:00,1,2,0.5,1.5,0",
          "2020-11-21,00:00:00,1,2,0.5,1.5,0"], []),
        ("an hour alone with PM inside the date, newest first, after a preamble",
         "Timestamps are UTC timezone,https://www.CryptoDataDownload.com\ndate,symbol,open,high,low,close,volume\n"
         "2020-11-20 12-AM,BTCUSD,3,4,2,3.5,1\n2020-11-19 11-PM,BTCUSD,2,3,1,2.5,1\n2020-11-19 10-PM,BTCUSD,1,2,0.5,1.5,1\n",
         [], ["2020-11-19,22:00:00,1,2,0.5,1.5,1", "2020-11-19,23:00:00,2,3,1,2.5,1", "2020-11-20,00:00:00,3,4,2,3.5,1"], []),
        ("volumes with K, M and B, quoted, in lakh grouping and '-' for none",
         'Date,Price,Open,High,Low,Vol.\n"09/17/2024","1,000.5","990","1,010","980","73.28K"\n'
         '"09/18/2024","1,001.5","990","1,010","980","1.2M"\n"09/19/2024","1,002.5","990","1,010","980","3B"\n'
         '"09/20/2024","1,003.5","990","1,010","980","1,35,57,600"\n"09/23/2024","1,004.5","990","1,010","980","-"\n', [],
         ["2024-09-17,00:00:00,990,1010,980,1000.5,73280", "2024-09-18,00:00:00,990,1010,980,1001.5,1200000",
          "2024-09-19,00:00:00,990,1010,980,1002.5,3000000000", "2024-09-20,00:00:00,990,1010,980,1003.5,13557600",
          "2024-09-23,00:00:00,990,1010,980,1004.5,0"], ["close='Price'"]),
        ("a header one name short: the date and the time under 'Date'",
         "Date,Open,High,Low,Close,Volume\n" + "".join("2021.01.12,%s,%s,%s,%s,%s,%s\n" % r for r in THREE), [],
         hours(THREE), ["date='Date' time=column 2", "one field fewer than the rows: column 2 unnamed"]),
        ("a header one name short: the time before the names",
         "Open,High,Low,Close,Volume\n" + "".join("2021-01-12 %s,%s,%s,%s,%s,%s\n" % r for r in THREE), [],
         hours(THREE), ["time=column 1", "column 1 unnamed"]),
        ("ticks of one minute are one bar",
         "Time,Bid,Ask\n" + "".join("2021-01-12 08:00:%02d.250,1.10%02d,1.2\n" % (s, s) for s in range(0, 60, 5)), [],
         ["2021-01-12,08:00:00,1.1,1.1055,1.1,1.1055,12"], ["ticks: 12 into 1 bars of 1 minute"]),
        ("bars at irregular times with milliseconds merged into --period",
         "Datetime,Open,High,Low,Close,Volume\n2015-09-23T20:57:42.146,10,10,10,10,180\n"
         "2015-09-23T20:57:46.151,11,12,9,11,2\n2015-09-23T20:57:46.900,12,12,12,12,3\n"
         "2015-09-23T20:58:00.267,13,13,13,13,15\n2015-09-23T20:58:00.512,8,8,8,8,1\n", ["--period", "1"],
         ["2015-09-23,20:57:00,10,12,9,12,185", "2015-09-23,20:58:00,13,13,8,8,16"],
         ["5 rows into 2 bars of 1 minute (--period)"]),
        ("trades with a header: a price and a size",
         "id,price,qty,time,is_buyer_maker\n1,100.5,0.5,1609459200100,true\n2,101,0.25,1609459230000,false\n"
         "3,99.5,1,1609459259999,true\n4,100,2,1609459260000,true\n", [],
         ["2021-01-01,00:00:00,100.5,101,99.5,99.5,1.75", "2021-01-01,00:01:00,100,100,100,100,2"],
         ["price='price' size='qty'", "trades: 4 into 2 bars of 1 minute"]),
        ("trades without a header are no bid and ask",
         "1315922016,5.8,1.5\n1315922024,5.83,3\n1315922029,5.9,1\n1315922089,6,4\n", [],
         ["2011-09-13,13:53:00,5.8,5.9,5.8,5.9,5.5", "2011-09-13,13:54:00,6,6,6,6,4"], ["price=column 2 size=column 3"]),
        ("headerless ticks with a status column before the bid and ask",
         "20201120 07:00:00.123,0,1.1800,1.1802\n20201120 07:00:01.500,1,1.1801,1.1803\n20201120 07:01:59.000,0,1.1799,1.1801\n",
         [], ["2020-11-20,07:00:00,1.18,1.1801,1.18,1.1801,2", "2020-11-20,07:01:00,1.1799,1.1799,1.1799,1.1799,1"],
         ["bid=column 3 ask=column 4"]),
        ("a symbol before the prices' names, an adjusted close beside them",
         "Date,AAPL.Open,AAPL.High,AAPL.Low,AAPL.Close,AAPL.Volume,AAPL.Adjusted,Adj. Close\n"
         "2015-02-17,127.5,128.9,126.9,127.8,63152400,122.9,122.9\n2015-02-18,127.6,128.8,127.4,128.7,44891700,123.7,123.7\n",
         [], ["2015-02-17,00:00:00,127.5,128.9,126.9,127.8,63152400", "2015-02-18,00:00:00,127.6,128.8,127.4,128.7,44891700"],
         ["open='AAPL.Open'", "close='AAPL.Close'", "volume='AAPL.Volume'"]),
        ("a series of closes is bars of one price; dates written as floats",
         "dt,close,volume\n20200102.0,213.0,377920\n20200103.0,214.8,1396990\n", [],
         ["2020-01-02,00:00:00,213,213,213,213,377920", "2020-01-03,00:00:00,214.8,214.8,214.8,214.8,1396990"], []),
        ("trades named as trades, a date and a time column of microseconds",
         ",trade_date,code,trade_time,trade_price,trade_volume\n0,2017-05-31,9945,13:10:29.190000,34.6,1000\n"
         "1,2017-05-31,9945,13:10:34.280000,34.7,3000\n2,2017-05-31,9945,13:11:04.000000,34.5,500\n", [],
         ["2017-05-31,13:10:00,34.6,34.7,34.6,34.7,4000", "2017-05-31,13:11:00,34.5,34.5,34.5,34.5,500"],
         ["date='trade_date' time='trade_time' price='trade_price' size='trade_volume'"]),
        ("rows without prices make no bar; up and down volumes summed",
         "Date,Open,High,Low,Close,Up,Down\n2008-11-26,1,2,0.5,1.5,10,5\n2008-11-27,null,null,null,null,null,null\n"
         "2008-11-28,NaN,NaN,NaN,NaN,0,0\n2008-12-01,2,3,1.5,2.5,7,1\n", [],
         ["2008-11-26,00:00:00,1,2,0.5,1.5,15", "2008-12-01,00:00:00,2,3,1.5,2.5,8"], ["volume='Up'+'Down'"]),
        ("trades of unknown names, by --columns price= and size=",
         "when,px,amt\n1609459200100,100.5,0.5\n1609459230000,101,0.25\n1609459260500,100,2\n",
         ["--columns", "time=when,price=px,size=amt"],
         ["2021-01-01,00:00:00,100.5,101,100.5,101,0.75", "2021-01-01,00:01:00,100,100,100,100,2"],
         ["price='px' size='amt'", "trades: 3 into 2 bars"]),
        ("Unix microseconds, ticks of bid and ask",
         "exchange,symbol,timestamp,local_timestamp,ask_amount,ask_price,bid_price,bid_amount\n"
         "x,BTC,1582329601096000,1582329601100000,5,100.5,100,3\nx,BTC,1582329661096000,1582329661100000,5,101.5,101,3\n", [],
         ["2020-02-22,00:00:00,100,100,100,100,1", "2020-02-22,00:01:00,101,101,101,101,1"], ["Unix microseconds", "bid='bid_price'"]),
        ("a header of three lines", "Price,Close,High,Low,Open,Volume\nTicker,SPY,SPY,SPY,SPY,SPY\nDatetime,,,,,\n"
         "2021-01-12 08:00:00+00:00,1.2,1.3,1.0,1.1,7\n2021-01-12 08:15:00+00:00,1.3,1.4,1.1,1.2,8\n", [],
         ["2021-01-12,08:00:00,1.1,1.3,1,1.2,7", "2021-01-12,08:15:00,1.2,1.4,1.1,1.3,8"], ["open='Open'"]),
        ("a time pair that reads no row: the column that reads them",
         ",time,open,high,low,close,tick_volume,data\n0,1610438400,1.1,1.3,1.0,1.2,7,2021-01-12 08:00:00\n"
         "1,1610439300,1.2,1.4,1.1,1.3,8,2021-01-12 08:15:00\n", [],
         ["2021-01-12,08:00:00,1.1,1.3,1,1.2,7", "2021-01-12,08:15:00,1.2,1.4,1.1,1.3,8"],
         ["the time read from time alone (2 of 2 rows", "data reads as many rows: --columns time=8 takes it"]),
        ("trades stamped to the whole minute, several a minute",
         "time,price,qty\n2021-01-12 08:00,1.5,2\n2021-01-12 08:00,1.6,1\n2021-01-12 08:00,1.4,3\n"
         "2021-01-12 08:01,1.5,1\n2021-01-12 08:01,1.7,2\n", [],
         ["2021-01-12,08:00:00,1.5,1.6,1.4,1.4,6", "2021-01-12,08:01:00,1.5,1.7,1.5,1.7,3"],
         ["price='price' size='qty'", "trades: 5 into 2 bars"]),
        ("a time of day of any name beside a date alone",
         "Date,Stamp,Open,High,Low,Close\n" + "".join("2021-01-12,%d:00:00 %s,1,2,0.5,1.5\n" % (h, m)
                                                      for h, m in ((10, "AM"), (11, "AM"), (12, "PM"), (1, "PM"))), [],
         ["2021-01-12,10:00:00,1,2,0.5,1.5,0", "2021-01-12,11:00:00,1,2,0.5,1.5,0", "2021-01-12,12:00:00,1,2,0.5,1.5,0",
          "2021-01-12,13:00:00,1,2,0.5,1.5,0"],
         ["date='Date' time='Stamp'", "the time of day from Stamp joined to the dates of Date"]),
        ("trades whose sells are written as negative sizes",
         "time,price,amount\n2021-01-12 08:00:01,1.5,2\n2021-01-12 08:00:02,1.6,-1\n2021-01-12 08:01:00,1.4,-0.5\n", [],
         ["2021-01-12,08:00:00,1.5,1.6,1.5,1.6,3", "2021-01-12,08:01:00,1.4,1.4,1.4,1.4,0.5"],
         ["2 sizes written negative, as sells, summed by their amount"]),
        ("a compact date with its time of day run on, to the second and to the minute",
         "Stamp,Open,High,Low,Close\n20210112080000,1,2,0.5,1.5\n20210112081500,1,2,0.5,1.5\n", [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"], ["dates YYYYMMDD"]),
        ("a compact date with hours and minutes run on", "Stamp,Open,High,Low,Close\n202101120800,1,2,0.5,1.5\n"
         "202101120815,1,2,0.5,1.5\n", [], ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"],
         ["dates YYYYMMDD"]),
        ("thirteen digits stay Unix milliseconds", "Stamp,Open,High,Low,Close\n1610438400000,1,2,0.5,1.5\n"
         "1610439300000,1,2,0.5,1.5\n", [], ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"],
         ["dates Unix milliseconds"]),
        ("no header, a time of 0 between a daily date and the prices",
         "12/01/21,0,1,2,0.5,1.5,7\n13/01/21,0,1.5,2.5,1,2,8\n14/01/21,0,2,3,1.5,2.5,9\n", [],
         ["2021-01-12,00:00:00,1,2,0.5,1.5,7", "2021-01-13,00:00:00,1.5,2.5,1,2,8", "2021-01-14,00:00:00,2,3,1.5,2.5,9"],
         ["column 2 is 0 in every sampled row, a daily bar's time of day (midnight): passed over"]),
        ("--columns time= alone is the whole time, whatever date the header names",
         "timestamp,date,open,high,low,close\n1610438400000,2021-01-12 04:00:00,1,2,0.5,1.5\n"
         "1610439300000,2021-01-12 04:15:00,1,2,0.5,1.5\n", ["--columns", "time=1"],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"], ["time='timestamp'"]),
        ("Unix times that change from milliseconds to seconds part-way",
         "stamp,open,high,low,close\n1610438400000,1,2,0.5,1.5\n1610439300000,1,2,0.5,1.5\n1610440200,1,2,0.5,1.5\n"
         "1610441100.0,1,2,0.5,1.5\n", [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0", "2021-01-12,08:30:00,1,2,0.5,1.5,0",
          "2021-01-12,08:45:00,1,2,0.5,1.5,0"], ["time='stamp'"]),
        ("a count of ticks as the volume", "Date,Open,High,Low,Close,TotalTicks\n2021-01-12 08:00,1,2,0.5,1.5,5259\n"
         "2021-01-12 08:15,1,2,0.5,1.5,17\n", [], ["2021-01-12,08:00:00,1,2,0.5,1.5,5259", "2021-01-12,08:15:00,1,2,0.5,1.5,17"],
         ["volume='TotalTicks'"]),
        ("two-digit years first, which read day first would turn back and forth",
         "Date,Open,High,Low,Close\n" + "".join("09/04/%02d,1,2,0.5,1.5\n" % d for d in range(27, 31)) +
         "09/05/01,1,2,0.5,1.5\n", [],
         ["2009-04-27,00:00:00,1,2,0.5,1.5,0", "2009-04-28,00:00:00,1,2,0.5,1.5,0", "2009-04-29,00:00:00,1,2,0.5,1.5,0",
          "2009-04-30,00:00:00,1,2,0.5,1.5,0", "2009-05-01,00:00:00,1,2,0.5,1.5,0"],
         ["dates YY/MM/DD (year first: read day first, the first lines' dates turn back once"]),
        ("--format ymd reads two-digit years first", "Date,Open,High,Low,Close\n09/04/17,1,2,0.5,1.5\n09/04/20,1,2,0.5,1.5\n",
         ["--format", "ymd"], ["2009-04-17,00:00:00,1,2,0.5,1.5,0", "2009-04-20,00:00:00,1,2,0.5,1.5,0"],
         ["dates YY/MM/DD (--format)"]),
        ("a footer line after the bars", "Date,Open,High,Low,Close\n2021-01-12 08:00,1,2,0.5,1.5\n"
         "2021-01-12 08:15,1,2,0.5,1.5\nData source: an exporter\n", [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"],
         ["passed over the line after the bars, no bars: 'Data source: an exporter'"]),
        ("a footer line after the bars of a file longer than its first lines",
         "Date,Open,High,Low,Close\n" + "".join("2021-01-12 %02d:%02d,1,2,0.5,1.5\n" % divmod(m, 60) for m in range(0, 600, 5))
         + "Data source: an exporter\n\n", [],
         ["2021-01-12,%02d:%02d:00,1,2,0.5,1.5,0" % divmod(m, 60) for m in range(0, 600, 5)],
         ["passed over the line after the bars, no bars: 'Data source: an exporter'"]),
        ("CRLF line ends given a second CR", "Date,Open,High,Low,Close\r\r\n2021-01-12 08:00,1,2,0.5,1.5\r\r\n"
         "2021-01-12 08:15,1,2,0.5,1.5\r\r\n", [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:15:00,1,2,0.5,1.5,0"], ["CR CR LF line ends"]),
        ("a bar's time named as its beginning", "open,close,high,low,volume,begin,end\n"
         "1,1.5,2,0.5,7,2012-01-03 10:00:00,2012-01-03 10:59:59\n1.5,2,2.5,1,8,2012-01-03 11:00:00,2012-01-03 11:59:59\n", [],
         ["2012-01-03,10:00:00,1,2,0.5,1.5,7", "2012-01-03,11:00:00,1.5,2.5,1,2,8"], ["time='begin'"]),
        ("bars stamped with their closing times", "open,high,low,close,volume,close_datetime\n"
         "1,2,0.5,1.5,7,2024-01-01 00:14:59.999000+01:00\n1.5,2.5,1,2,8,2024-01-01 00:29:59.999000+01:00\n"
         "2,3,1.5,2.5,9,2024-01-01 01:14:59.999000+01:00\n", [],
         ["2023-12-31,23:00:00,1,2,0.5,1.5,7", "2023-12-31,23:15:00,1.5,2.5,1,2,8", "2024-01-01,00:00:00,2,3,1.5,2.5,9"],
         ["the times are the bars' closings (the last millisecond of each): each bar put at its opening, 15 minutes"]),
        ("Unix closing times beside none other", "close_time,open,high,low,close\n1610438459999,1,2,0.5,1.5\n"
         "1610438519999,1,2,0.5,1.5\n", [], ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:01:00,1,2,0.5,1.5,0"],
         ["each bar put at its opening, 1 minute before"]),
        ("an opening time beside a closing time stays the time", "open_time,open,high,low,close,close_time\n"
         "1610438400000,1,2,0.5,1.5,1610438459999\n1610438460000,1,2,0.5,1.5,1610438519999\n", [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,08:01:00,1,2,0.5,1.5,0"], ["time='open_time'"]),
        ("another bar's close before this bar's prices is no price of it",
         "ts_code,trade_date,pre_close,open,high,low,close,vol\nX,20210112,9,1,2,0.5,1.5,7\nX,20210113,1.5,1.5,2.5,1,2,8\n",
         [], ["2021-01-12,00:00:00,1,2,0.5,1.5,7", "2021-01-13,00:00:00,1.5,2.5,1,2,8"], ["close='close'"]),
        ("two trades of one instant are trades, not a bar and its correction",
         "ts_ns,price,size,type,side\n1620000000000000000,100.5,10,0,0\n1620000000000000000,100.7,5,0,0\n", [],
         ["2021-05-03,00:00:00,100.5,100.7,100.5,100.7,15"], ["trades: 2 into 1 bars"]),
        ("an amount beside bars is a turnover, no volume", "date,open,close,high,low,num_trade,amount\n"
         "2009-05-04,1,1.5,2,0.5,12,11335109.99\n2009-05-05,1.5,2,2.5,1,13,12000000\n", [],
         ["2009-05-04,00:00:00,1,2,0.5,1.5,0", "2009-05-05,00:00:00,1.5,2.5,1,2,0"],
         ["'amount' left: beside bars an amount is a turnover, no volume; --columns volume=7 takes it"]),
        ("a whole time of any name beside a date alone: the whole time",
         "Day,Stamp,Open,High,Low,Close\n" + "".join("2021-01-12,%d,1,2,0.5,1.5\n" % (1610438400000 + h * 3600000)
                                                      for h in range(4)), [],
         ["2021-01-12,08:00:00,1,2,0.5,1.5,0", "2021-01-12,09:00:00,1,2,0.5,1.5,0", "2021-01-12,10:00:00,1,2,0.5,1.5,0",
          "2021-01-12,11:00:00,1,2,0.5,1.5,0"],
         ["time='Stamp'", "the time read from Stamp, whose times fall on the dates of Day (by the dates alone, 3 of 4"]),
        ("a Unix time on other days than the dates is not their time",
         "Date,Updated,Open,High,Low,Close\n" + "".join("2021-01-%02d,%d,1,2,0.5,1.5\n" % (d, 1262304000 + 3600 * i)
                                                          for i, d in enumerate((11, 12, 12, 13))), [],
         ["2021-01-11,00:00:00,1,2,0.5,1.5,0", "2021-01-12,00:00:00,1,2,0.5,1.5,0", "2021-01-13,00:00:00,1,2,0.5,1.5,0"],
         ["time='Date'"]),
    ]

    def test_each_form_reads_into_its_bars(self):
        for name, content, options, expected, words in self.ROWS:
            with self.subTest(form=name):
                bars, stdout = self.bars(self.chart(content), *options)
                self.assertEqual(bars.splitlines()[1:], expected)
                summary = stdout[stdout.index("layout: "):].split("\n")[0]
                for word in words:
                    self.assertIn(word, summary)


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
         ["the header names open, high and low but no close prices: a bar needs all four"], ["no 'open'", "--columns"]),
        ("every number could be either", "Date;Open;High;Low;Close\n2021-01-12 08:00;145.123;145.456;145.012;145.321\n", [], 1,
         ["chart.csv:2: every number could have either decimal mark", "give --decimal . or --decimal ,"], []),
        ("both marks", "Date;Open;High;Low;Close\n2021-01-12 08:00;1.5;1.6;1.4;1.55\n2021-01-12 08:15;1,5;1,6;1,4;1,55\n", [], 1,
         ["chart.csv:3: '1.5' has a decimal point and '1,5' a decimal comma: no one mark reads every number"],
         ["--decimal"]),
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
        ("ticks backwards", "Gmt time,Bid,Ask\n2021-01-12 08:00:01,1,1.1\n2021-01-12 08:00:02,1,1.1\n"
         "2021-01-12 08:00:00,1,1.1\n", [], 1,
         ["chart.csv:4: field 'Gmt time': time goes backwards: 2021-01-12 08:00:00 after 2021-01-12 08:00:02"], []),
        ("ticks newest first that turn", "Gmt time,Bid,Ask\n2021-01-12 08:00:02,1,1.1\n2021-01-12 08:00:01,1,1.1\n"
         "2021-01-12 08:00:03,1,1.1\n", [], 1,
         ["chart.csv:4: field 'Gmt time': time goes forwards, where the ticks before run newest first: "
          "2021-01-12 08:00:03 after 2021-01-12 08:00:01"], []),
        ("29 February of a common year", HEADER + "2023-02-28 08:00,1,1,1,1\n2023-02-29 08:00,1,1,1,1\n", [], 1,
         ["chart.csv:3: field 'Date': '2023-02-29' is not a date"], []),
        ("29 February of a century year that is no leap year", HEADER + "1900-02-28 08:00,1,1,1,1\n1900-02-29 08:00,1,1,1,1\n",
         [], 1, ["chart.csv:3: field 'Date': '1900-02-29' is not a date"], []),
        ("29 February 2100 with the month named", HEADER + "28-Feb-2100 08:00,1,1,1,1\n29-Feb-2100 08:00,1,1,1,1\n",
         [], 1, ["chart.csv:3: field 'Date': '29-Feb-2100' is not a date"], []),
        ("prices in no one set", "Date,Open,High,Low,X,Open,Close\n2021-01-12 08:00,1,2,0.5,9,1,1.5\n"
         "2021-01-12 08:15,1,2,0.5,9,1,1.5\n", [], 1,
         ["chart.csv:1: the header's prices make no complete set of open, high, low and close (open: 'Open' (column 2) "
          "'Open' (column 6); high: 'High' (column 3); low: 'Low' (column 4); close: 'Close' (column 7))",
          "--columns open=2,high=3,low=4,close=7"], []),
        ("a header without one kind of price", "Timestamp,High,Low,Close,Volume\n1325317920,4.39,4.39,4.39,0.45\n"
         "1325317980,4.39,4.39,4.39,0.45\n", [], 1,
         ["chart.csv:1: the header names high, low and close but no open prices: a bar needs all four"], ["--columns"]),
        ("a line of 4,097 bytes", HEADER + "2021-01-12 08:00,1,1,1," + "1" * (4097 - 23) + "\n", [], 1,
         ["chart.csv:2: a line longer than 4096 bytes"], []),
        ("slashed dates that no sample tells apart", layout("sp500_month_first_never_told.csv"), [], 1,
         ["cannot tell from the dates whether the day or the month comes first (no day above 12 in the 469 lines read)",
          "give --format dmy (the first bar is then 2019-05-11 09:30:00) or --format mdy (2019-11-05 09:30:00)"], []),
        ("most lines repeating the time before", "Date,Bar,Open,High,Low,Close\n" + "".join(
            "2021-01-12,%02d00,1,2,0.5,1.5\n" % h for h in range(8, 16)), [], 1,
         ["chart.csv:3: 7 of 8 lines repeat the bar time of the line before, as if the time were incomplete",
          "(time read from Date alone)", "--columns date=NAME,time=NAME",
          "(the line's other fields that could: Bar '0900')"], ["warning"]),
        ("a volume of numbers run together is no number, and no sign of a decimal comma",
         "Date,Open,High,Low,Close,Volume\n2021-01-12 08:00,1.5,2.5,0.5,1.5,116.29548.82363.6970\n", [], 1,
         ["chart.csv:2: field 'Volume': '116.29548.82363.6970' is not a number"], ["decimal comma"]),
        ("rows, but none with prices", "Date,Open,High,Low,Close\n2021-01-12 08:00,,,,\n2021-01-12 08:15,,,,\n", [], 1,
         ["chart.csv: the chart file has no bars: each of its 2 rows is empty in the price columns read (Open, High, "
          "Low, Close; the first: '2021-01-12 08:00,,,,')"], []),
        ("ticks, but none with a bid", "Gmt time,Bid,Ask\n2021-01-12 08:00:00,,1.1\n2021-01-12 08:00:01,,1.2\n", [], 1,
         ["chart.csv: the chart file has no bars: in each of its 2 rows the column Bid (the bid) is empty"], []),
        ("a price column of zeros is no price", "t,c,bP,aP\n1610438400000,0,1.1,1.2\n1610438401000,0,1.1,1.3\n", [], 1,
         ["chart.csv:2: every row's price is zero or less (2 of them; the first: '1610438400000,0,1.1,1.2'): column c "
          "holds no prices; name the columns with --columns"], []),
        ("an option chain: a contract a row", "contractSymbol,lastTradeDate,bid,ask\n" + "".join(
            "IBIT2412%02dC000%d000,2024-11-19 15:%02d:00+00:00,%d.5,%d.7\n" % (d, 30 + d, d, 20 - d, 20 - d) for d in range(1, 9)),
         [], 1, ["chart.csv:2: the rows are of several instruments: column 1 'contractSymbol' changes on 7 of 7 rows"], []),
        ("no header, a symbol before the date", "TCS-BSE,30-07-25,18:52:52,3053.55,27\nTCS-BSE,30-07-25,18:52:53,3053.6,5\n"
         "TCS-BSE,31-07-25,09:15:00,3060,10\n", [], 1,
         ["chart.csv:1: the first field is no date of a known form, but field 2 '30-07-25' is: name the columns by number "
          "with --columns"], []),
        ("a two-digit year first, past the sample, after dates of four-digit years is no date",
         "Date,Open,High,Low,Close\n" + "".join("2025-07-29 %02d:%02d,1,2,0.5,1.5\n" % divmod(m, 60) for m in range(200))
         + "30-07-25 10:00,1,2,0.5,1.5\n", [], 1,
         ["chart.csv:202: field 'Date': '30-07-25' is not a date (YYYY-MM-DD)"], []),
        ("a line without a separator among the bars is no footer",
         "Date,Open,High,Low,Close\n2021-01-12 08:00,1,2,0.5,1.5\nData source: an exporter\n"
         "2021-01-12 08:15,1,2,0.5,1.5\n", [], 1, ["chart.csv:3: malformed row: 1 fields, 5 needed: 'Data source: an exporter'"],
         []),
        ("most lines repeating the time before, and no other field that could hold it",
         "Date,Code,Open,High,Low,Close\n" + "2021-01-12,AAA,1,2,0.5,1.5\n" * 3 + "2021-01-13,AAA,1,2,0.5,1.5\n" * 3,
         [], 1, ["chart.csv:3: 4 of 6 lines repeat the bar time of the line before",
                 "the line has no other field that could hold a time: the file repeats its bars"], ["--columns"]),
        ("prices in no order of a bar", "".join("2021-03-03 19:58:%02d.254017,1.5400,%d,%d,1.5100,1.5400,597\n"
                                                 % (s, 200 + s, 4813134 + s) for s in range(1, 9)), [], 1,
         ["chart.csv:1: in no one order of the four prices (columns 2 to 5) is the high the greatest and the low the "
          "least of them in most of the 8 sampled rows (in the order open, high, low, close: 0 of them)", "--columns"], []),
        ("two instruments interleaved", "Date,Code,Open,High,Low,Close\n" + "".join(
            "2021-01-12 08:%02d,%s,%s\n" % (m, "AAA" if m % 2 else "BBB", "100,101,99,100" if m % 2 else "20,21,19,20")
            for m in range(8)), [], 1,
         ["chart.csv:2: the rows of several instruments are interleaved: column 2 'Code' holds 'BBB', 'AAA' in turn "
          "from row to row, each at prices of its own"], ["--columns"]),
        ("a time column that changes its form, and no other", layout("mt5_text_time_changes_form.csv"),
         ["--columns", "time=data"], 1,
         ["mt5_text_time_changes_form.csv:152: field 'data': '15.11.2021' is not a date (YYYY-MM-DD)"], []),
    ]

    # Each refusal that names an option, with the options that then read its file.
    READ_WITH = {
        "unknown names": ["--columns", "date=Dato,time=Tid,open=Åbning,high=Høj,low=Lav,close=Luk"],
        "a header not understood is no preamble": ["--columns", "date=Datum,time=Tid,open=Abn,high=Hoj,low=Lav,close=Luk",
                                                   "--period", "15"],
        "every number could be either": ["--decimal", ".", "--period", "15"],
        "prices in no one set": ["--columns", "open=2,high=3,low=4,close=7"],
        "slashed dates that no sample tells apart": ["--format", "mdy"],
        "most lines repeating the time before": ["--columns", "date=Date,time=Bar,open=3,high=4,low=5,close=6"],
        "prices in no order of a bar": ["--columns", "time=1,price=2,size=3"],
        "a price column of zeros is no price": ["--columns", "time=t,bid=bP,ask=aP"],
        "no header, a symbol before the date": ["--columns", "date=2,time=3,price=4,size=5"],
    }

    def test_a_refusal_names_an_option_only_where_it_then_reads_the_file(self):
        options = ("--format", "--decimal", "--columns", "--period", "--member")
        for name, content, given, exit_code, words, absent in self.ROWS:
            if exit_code != 1 or given:
                continue  # the option given is itself the mistake
            with self.subTest(case=name):
                chart = content if isinstance(content, str) and content.startswith(LAYOUTS) else self.chart(content)
                code, _, stderr = replay("--bars", chart, *given)
                message = stderr.split("The layouts read are:")[0]
                named = [o for o in options if o in message and o not in given]
                if not named:
                    self.assertNotIn(name, self.READ_WITH, "the message names no option")
                    continue
                self.assertIn(name, self.READ_WITH, "%s names %s: which options then read it?" % (message, named))
                self.assertTrue(any(o in self.READ_WITH[name] for o in named), named)
                self.bars(chart, *self.READ_WITH[name])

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


def utc(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d,%H:%M:%S")


def whole_lines(data, begin, end, to_end):
    """The whole lines of data[begin:end] as a sample holds them: after the first line end (the
    first line is cut, unless the range starts the data), and up to the last line end (the last
    is cut, unless the range ends the data)."""
    text = data[begin:end]
    if begin > 0:
        text = text[text.index(b"\n") + 1:]
    if not to_end:
        text = text[:text.rindex(b"\n") + 1]
    return len([line for line in text.splitlines() if line.strip()])


class Samples(ReaderTest):
    """The layout told from the middle and the end of a file as well as its start: a reading
    that would fail only further into the file is found before the bars are read."""
    MT5 = ["mt5_text_time_changes_form.csv", "mt5_text_time_changes_in_the_middle.csv",
           "mt5_text_time_changes_at_the_end.csv"]

    def mt5_bars(self, name):
        """The bars of an MT5 dump by its Unix time column, worked out here."""
        with open(layout(name)) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
        return ["%s,%s,%s,%s,%s,%s" % (utc(int(r[2])), r[3], r[4], r[5], r[6], r[7]) for r in rows]

    def same_bars(self, got, want):
        got = got.splitlines()[1:]
        self.assertEqual(len(got), len(want))
        for g, w in zip(got, want):
            g, w = g.split(","), w.split(",")
            self.assertEqual(g[:2], w[:2])
            self.assertEqual([float(x) for x in g[2:]], [float(x) for x in w[2:]])

    def test_a_time_column_that_changes_form_gives_way_to_the_one_that_reads_every_sample(self):
        # The text time reads the first lines; further on (in the middle and the end, the middle
        # alone, the end alone) it is written another way, while the Unix time reads every line.
        for name in self.MT5:
            with self.subTest(file=name):
                bars, stdout = self.bars(layout(name))
                self.same_bars(bars, self.mt5_bars(name))
                self.assertIn("the time read from time alone", stdout)

    def test_a_stream_is_sampled_in_what_it_first_hands_over_and_says_so(self):
        name = "mt5_text_time_changes_form.csv"
        with open(layout(name), "rb") as f:
            data = f.read()
        packed = self.out(name + ".gz")
        with gzip.open(packed, "wb") as f:
            f.write(data)
        bars, stdout = self.bars(packed)
        self.same_bars(bars, self.mt5_bars(name))
        self.assertIn("from the end of the first 31 KB unpacked (a compressed file is not unpacked ahead)", stdout)
        # Through a pipe, what came first is all the reader has seen.
        written = self.out("piped.csv")
        command = [os.path.join(SOURCE, "cmake", "wine-run.sh"), os.path.join(BUILD, "wineprefix"),
                   os.path.join(BUILD, "bin", "replay.exe"), "--quiet", "--bars", "-", "--write-bars", written]
        done = subprocess.run(command, input=data, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertIn(b"that came (a pipe is not read ahead)", done.stdout)
        with open(written) as f:
            self.same_bars(f.read(), self.mt5_bars(name))

    def test_a_sample_holds_the_whole_lines_of_its_range_and_no_line_it_cuts(self):
        # With --read-bytes N the samples are N bytes: from the middle (size/2 - N/2) and the end
        # of a file; of a stream, N/4 bytes of its first text of N bytes. Over several N every
        # sample's ends fall at another place of a line.
        name = "sp500_month_first_told_later.csv"
        with open(layout(name), "rb") as f:
            data = f.read()
        size = len(data)
        packed = self.out(name + ".gz")
        with gzip.open(packed, "wb") as f:
            f.write(data)
        for n in range(1100, 1200, 14):
            with self.subTest(bytes=n):
                middle = whole_lines(data, size // 2 - n // 2, size // 2 - n // 2 + n, False)
                end = whole_lines(data, size - n, size, True)
                _, stdout = self.bars(layout(name), "--read-bytes", str(n))
                self.assertIn("%d from the middle and %d from the end of the file" % (middle, end), stdout)
                # The text first unpacked is N bytes, its samples a quarter of it.
                q = n // 4
                middle = whole_lines(data[:n], n // 2 - q // 2, n // 2 - q // 2 + q, False)
                end = whole_lines(data[:n], n - q, n, False)
                _, stdout = self.bars(packed, "--read-bytes", str(n))
                self.assertIn("%d from the middle and %d from the end of the first %d bytes unpacked" % (middle, end, n),
                              stdout)

    def test_day_and_month_are_told_apart_by_a_later_sample(self):
        bars, stdout = self.bars(layout("sp500_month_first_told_later.csv"))
        self.assertIn("MM/DD/YYYY (month first, as '11/13/2019 9:30' in the sample from the middle of the file shows)",
                      stdout)
        lines = bars.splitlines()
        self.assertEqual(lines[1], "2019-11-05,09:30:00,3080.8,3081.47,3080.3,3080.49,0")
        self.assertEqual(lines[-1].split(",")[:2], ["2019-11-18", "15:50:00"])
        self.assertEqual(len(lines) - 1, 390)

    def test_the_decimal_mark_is_told_by_a_later_sample(self):
        # 600 rows whose numbers could have either mark (145.123), then rows that say it is the point.
        start = datetime.datetime(2021, 1, 12, 8, 0)
        rows = ["%s;%s" % ((start + datetime.timedelta(minutes=15 * i)).strftime("%Y-%m-%d %H:%M"),
                           "145.123;145.456;145.012;145.321" if i < 600 else "145.12;145.45;145.01;145.3")
                for i in range(800)]
        bars, stdout = self.bars(self.chart("Date;Open;High;Low;Close\n" + "\n".join(rows) + "\n"))
        self.assertIn("decimal point", stdout)
        self.assertEqual(bars.splitlines()[1], "2021-01-12,08:00:00,145.123,145.456,145.012,145.321,0")

    def test_either_format_reads_dates_that_no_sample_tells_apart(self):
        chart = layout("sp500_month_first_never_told.csv")
        bars, _ = self.bars(chart, "--format", "mdy")
        self.assertEqual(bars.splitlines()[1].split(",")[:2], ["2019-11-05", "09:30:00"])
        bars, _ = self.bars(chart, "--format", "dmy", "--period", "5")
        self.assertEqual(bars.splitlines()[1].split(",")[:2], ["2019-05-11", "09:30:00"])

    def test_files_joined_share_what_their_dates_tell_of_day_and_month(self):
        # Two downloads of one market: the first has no day above 12, the second has.
        undecided, told = layout("sp500_month_first_never_told.csv"), layout("sp500_month_first_told_later.csv")
        for order in ([undecided, told], [told, undecided]):
            with self.subTest(first=os.path.basename(order[0])):
                written = self.out("joined.csv")
                code, stdout, stderr = replay("--bars", order[0], "--bars", order[1], "--write-bars", written)
                self.assertEqual(code, 0, stderr)
                self.assertIn("sp500_month_first_never_told.csv: month first, as the other files' dates tell", stdout)
                with open(written) as f:
                    self.assertEqual(f.read().splitlines()[1].split(",")[:2], ["2019-11-05", "09:30:00"])
        code, _, stderr = replay("--bars", undecided, "--bars", undecided)
        self.assertEqual(code, 1)
        self.assertIn("give --format dmy (the first bar is then 2019-05-11 09:30:00) or --format mdy "
                      "(2019-11-05 09:30:00); no other file tells it either", stderr)
        # The option it names reads them.
        written = self.out("given.csv")
        code, _, stderr = replay("--bars", undecided, "--bars", undecided, "--format", "mdy", "--write-bars", written)
        self.assertEqual(code, 0, stderr)

    def test_a_chosen_set_of_prices_has_its_own_volume(self):
        chart = self.chart("Date,AAPL.Open,AAPL.High,AAPL.Low,AAPL.Close,AAPL.Volume,MSFT.Open,MSFT.High,MSFT.Low,"
                           "MSFT.Close,MSFT.Volume\n2021-01-04,133.5,133.6,126.7,129.4,143301900,222.5,223.0,214.8,217.7,"
                           "37130100\n2021-01-05,128.9,131.7,128.4,131.0,97664900,217.2,218.5,215.7,217.9,23823000\n")
        bars, _ = self.bars(chart)
        self.assertEqual(bars.splitlines()[1], "2021-01-04,00:00:00,133.5,133.6,126.7,129.4,143301900")
        bars, stdout = self.bars(chart, "--columns", "open=7,high=8,low=9,close=10")
        self.assertEqual(bars.splitlines()[1:], ["2021-01-04,00:00:00,222.5,223,214.8,217.7,37130100",
                                                 "2021-01-05,00:00:00,217.2,218.5,215.7,217.9,23823000"])
        self.assertIn("volume='MSFT.Volume'", stdout)
        # Volumes before their prices: each set's is the one after the set before.
        chart = self.chart("Date,Volume,Open,High,Low,Close,Volume,Open,High,Low,Close\n2021-01-04,143301900,133.5,"
                           "133.6,126.7,129.4,37130100,222.5,223.0,214.8,217.7\n")
        bars, _ = self.bars(chart, "--columns", "open=8,high=9,low=10,close=11", "--period", "1440")
        self.assertEqual(bars.splitlines()[1], "2021-01-04,00:00:00,222.5,223,214.8,217.7,37130100")

    def test_irregular_rows_are_told_to_give_a_period_before_any_repeat(self):
        # Dollar bars at any millisecond: two in one second repeat a bar time only because a bar
        # time has no fraction of a second; the way out comes first.
        chart = self.chart("date_time,open,high,low,close,cum_vol\n2015-01-02 07:07:35.156,2056.75,2067.25,2056.25,2064.0,"
                           "33968\n2015-01-02 07:07:35.900,2064.0,2065.0,2063.5,2064.5,100\n2015-01-02 07:08:01.017,"
                           "2064.25,2065.0,2058.0,2060.0,33995\n2015-01-02 07:08:41.350,2060.0,2061.0,2059.5,2060.5,200\n")
        code, _, stderr = replay("--bars", chart)
        self.assertEqual(code, 2, stderr)
        self.assertLess(stderr.index("give --period MINUTES"), stderr.index("repeats the bar time"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
