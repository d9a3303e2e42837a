// A stand-in for the game: reports how it was started, writes to both
// standard streams and exits with the code it is told (-Dprobe.exit).
// -Dprobe.sleep=MS keeps it running (at most 30 s) after "sleeping".
public final class Probe {
  public static void main(String[] args) throws Exception {
    System.out.println("greeting " + ProbeLib.greeting());
    System.out.println("cwd " + System.getProperty("user.dir"));
    System.out.println("marker " + System.getProperty("probe.marker"));
    for (int i = 0; i < args.length; i++) {
      System.out.println("arg " + i + " " + args[i].length() + " [" + args[i] + "]");
    }
    System.out.flush();
    System.err.println("stderr line");
    System.err.flush();
    long sleep = Long.getLong("probe.sleep", 0L);
    if (sleep > 0) {
      System.out.println("sleeping");
      System.out.flush();
      Thread.sleep(Math.min(sleep, 30000L));
    }
    System.out.println("done");
    System.out.flush();
    System.exit(Integer.getInteger("probe.exit", 0));
  }
}
