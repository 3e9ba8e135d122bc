import { ChatPage } from "@/components/chat/ChatPage";

export default function Page() {
  return <ChatPage />;
}
