// Signs in inside the real application window, against the fake account
// service, and checks that the signed-in frame comes up.
//
// node sign_in_in_app.mjs <executable> <port>
// A screenshot goes to $GS_ARTIFACTS.
import { runSignedIn } from "./in_app_session.mjs";

const [executable, portText] = process.argv.slice(2);

await runSignedIn({
  executable,
  port: Number(portText),
  signedIn: async ({ screenshot }) => {
    await screenshot("in-app-signed-in.png");
    console.log("signed in inside the application; the signed-in frame is up");
  },
});
