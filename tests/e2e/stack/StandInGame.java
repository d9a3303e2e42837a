// Stands in for the game in the demo and the end-to-end tests: opens no
// window, prints the arguments it was started with and stays alive until it
// is closed (SIGTERM or SIGINT, which count as an ordinary exit) or its
// lifetime runs out, so a forgotten process never lingers for ever.
public final class StandInGame {
  private StandInGame() {}

  public static void main(String[] args) throws InterruptedException {
    System.out.println("STAND-IN GAME STARTED");
    // The session token is a secret: the log shows only that it arrived.
    boolean hideNext = false;
    for (String arg : args) {
      if (hideNext) {
        System.out.println("ARG <hidden, " + arg.length() + " characters>");
        hideNext = false;
        continue;
      }
      System.out.println("ARG " + arg);
      hideNext = arg.equals("--accessToken");
    }
    System.out.flush();
    Runtime.getRuntime()
        .addShutdownHook(
            new Thread(
                () -> {
                  System.out.println("STAND-IN GAME CLOSED");
                  System.out.flush();
                  Runtime.getRuntime().halt(0);
                }));
    long lifetimeSeconds = Long.getLong("standin.lifetimeSeconds", 1800L);
    Thread.sleep(lifetimeSeconds * 1000L);
    System.out.println("STAND-IN GAME LIFETIME OVER");
  }
}
